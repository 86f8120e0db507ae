/*
 * Builds the title bar from its layout and turns mouse releases on its buttons into messages
 * posted to the parent. Create makes the window, binds the button and then starts listening;
 * Destroy goes the other way, from the listener to the window.
 */
#include "windows/CLiveShowLyricTitleWnd.h"

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"LiveShowLyricTitleWnd";
}

CLiveShowLyricTitleWnd::CLiveShowLyricTitleWnd() = default;

CLiveShowLyricTitleWnd::~CLiveShowLyricTitleWnd() {
  if (IsWindow())
    Destroy();
}

void CLiveShowLyricTitleWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|LiveShowLyricTitleWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, 22, L"m_pWnd");
    return;
  }
  m_hNotifyWnd = parent;
  if (!record::Bind(m_pWnd, kFile, 25, L"Record_BtnRomaLyric", m_pBtnRoma, L"m_pBtnRoma"))
    return;
  ShowRomaButton(false);
  InitializeListaner();
}

void CLiveShowLyricTitleWnd::Destroy() {
  // The listener and the button reference are let go while the window they came from still exists.
  record::StopPreMessages(m_listener, m_pWnd);
  m_pBtnRoma.Release();
  CPWHBWindow::Destroy();
}

void CLiveShowLyricTitleWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CLiveShowLyricTitleWnd::OnHBPreMessage);
}

void CLiveShowLyricTitleWnd::SetRomaFace(int face) {
  record::SetChecked(m_pBtnRoma, face);
}

void CLiveShowLyricTitleWnd::ShowRomaButton(bool show) {
  if (m_pBtnRoma)
    m_pBtnRoma->put_Hidden(show ? FALSE : TRUE);
}

HRESULT CLiveShowLyricTitleWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    record::LogAssert(kFile, 63, L"NULL != pArg");
    return S_OK;
  }
  // Client and non-client releases both count as a click.
  if (arg->uMsg != HBMSG_LBUTTONUP && arg->uMsg != HBMSG_NCLBUTTONUP)
    return S_OK;
  if (!frame) {
    record::LogAssert(kFile, 83, L"pTargetFrame");
    return S_OK;
  }
  // The element's name tells the buttons apart. Posting lets this handler return before the parent
  // acts on the click.
  const std::wstring name = record::ElementName(frame);
  if (name == L"BtnClose")
    ::PostMessageW(m_hNotifyWnd, WM_LIVE_LYRIC_HIDE, 0, 0);
  else if (name == L"Record_BtnRomaLyric")
    ::PostMessageW(m_hNotifyWnd, WM_LIVE_LYRIC_ROMA, 0, 0);
  return S_OK;
}
