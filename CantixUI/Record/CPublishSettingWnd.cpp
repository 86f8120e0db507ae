/*
 * Runs the dialog that collects a description before a song is published. Create builds the
 * window, binds its controls, puts in the default text and fills names and picture for the status
 * manager's current song; ShowSettings can be called again for another song. Edit events copy the
 * text into m_strDesc and refresh the counter, while clicks arrive through the pre-message
 * listener, set m_nResult and close the window. Both members belong to the object and not to the
 * window, so the owner can read them after the modal loop.
 */
#include "Record/CPublishSettingWnd.h"

#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/file.h>
#include <win/text.h>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"CPublishSettingWnd";
const wchar_t kDefaultAlbum[] = L"platformres:Recording\\publish_defaul_album.png";
}  // namespace

CPublishSettingWnd::CPublishSettingWnd() = default;

CPublishSettingWnd::~CPublishSettingWnd() {
  if (IsWindow())
    Destroy();
}

void CPublishSettingWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|PublishWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  m_staticSongName.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"StaticSongName"));
  m_staticSingerName.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"StaticSingerName"));
  m_staticTextCount.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"StaticTextCount"));
  m_editUserInput.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"UserInput"));
  m_imageAlbum.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"ImageAlbumPhoto"));
  m_strDesc = kDefaultDesc;
  m_editUserInput.SetText(m_strDesc.GetString());
  // The default text has 15 characters, so the counter starts at "15/140".
  m_staticTextCount.SetText(win::FormatW(L"%d/140", m_strDesc.GetLength()).c_str());
  InitializeListaner();
  m_pStatusMgr = record::TakeStatusMgr();
  if (m_pStatusMgr) {
    CString mid;
    m_pStatusMgr->get_SessionText(&mid);
    ShowSettings(mid);
  }
  m_nResult = 0;
}

void CPublishSettingWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CPublishSettingWnd::OnHBPreMessage);
  if (m_editUserInput.IsEdit()) {
    IHBEdit* edit = m_editUserInput;
    m_eventHelper.AddListener(edit, HBEVT_EDIT_CHANGE, &CPublishSettingWnd::OnEditChanged);
    m_eventHelper.AddListener(edit, HBEVT_EDIT_SETFOCUS, &CPublishSettingWnd::OnEditChanged);
  }
}

void CPublishSettingWnd::Destroy() {
  // The listener is taken off before the base class destroys the window; OnHBEvent_Destroy does
  // the same for a window that goes away without this method.
  record::StopPreMessages(m_listener, m_pWnd);
  CPWHBWindow::Destroy();
}

HRESULT CPublishSettingWnd::OnHBEvent_Destroy(INVData* data) {
  record::StopPreMessages(m_listener, m_pWnd);
  m_staticSongName.Release();
  m_staticSingerName.Release();
  m_staticTextCount.Release();
  m_editUserInput.Release();
  m_imageAlbum.Release();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

void CPublishSettingWnd::ShowSettings(const CString& mid) {
  CantixDataMgr* catalogue = CantixDataMgr::GetInstance();
  CString picture = kDefaultAlbum;
  CStringW paths[4];
  // The default picture stays unless the lookup succeeds and the first of the four paths names a
  // file that exists.
  if (SUCCEEDED(catalogue->GetResourceFilePaths(mid, paths)) &&
      GetFileAttributesW(paths[0]) != INVALID_FILE_ATTRIBUTES)
    picture = paths[0];
  m_imageAlbum.SetTexture(picture.GetString());
  // A song without a catalogue record leaves both name fields as they were.
  if (SongResourceData* song = catalogue->GetResourceDataByIndex(mid)) {
    CString name = song->Name, singer = song->SingerName;
    // Entities are converted before tags are stripped, so a tag that only appears through the
    // conversion is still removed.
    ConvertHtmlEntities(name, FALSE);
    StripEmTags(name);
    ConvertHtmlEntities(singer, FALSE);
    StripEmTags(singer);
    m_staticSongName.SetText(name.GetString());
    m_staticSingerName.SetText(singer.GetString());
  }
}

HRESULT CPublishSettingWnd::OnEditChanged(INVData*) {
  m_strDesc = m_editUserInput.GetText().c_str();
  m_staticTextCount.SetText(win::FormatW(L"%d/140", m_strDesc.GetLength()).c_str());
  return S_OK;
}

HRESULT CPublishSettingWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  std::wstring name;
  HRESULT target = record::ClickTarget(arg, frame, kFile, __LINE__, &name);
  // S_FALSE means there is nothing to handle and becomes S_OK; other codes go back to the caller
  // unchanged.
  if (target != S_OK)
    return target == S_FALSE ? S_OK : target;
  if (name == L"CloseButton" || name == L"cancelbtn") {
    m_nResult = 0;
    CloseWindow();
  } else if (name == L"okbtn") {
    m_nResult = 1;
    CloseWindow();
  }
  return S_OK;
}
