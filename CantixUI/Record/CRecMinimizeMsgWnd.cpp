/*
 * Asks whether a running take goes on while the dialog is minimised. Create binds the three check
 * buttons and then installs the listeners; OnHBPreMessage turns a released left button into a
 * result and, for "BtnOk", writes the choices to the status manager before closing. The caller
 * therefore has to read the settings again after the modal loop.
 */
#include "Record/CRecMinimizeMsgWnd.h"

#include <HBHost/IStatusMgrHost.h>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"CRecMinimizeMsgWnd";
}

CRecMinimizeMsgWnd::CRecMinimizeMsgWnd() = default;

CRecMinimizeMsgWnd::~CRecMinimizeMsgWnd() {
  if (IsWindow())
    Destroy();
}

void CRecMinimizeMsgWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:MessageBox.xml|RecMinimizeMsgWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  if (!record::Bind(m_pWnd, kFile, __LINE__, L"BtnContinueRecord", m_BtnContinueRecord, L"m_BtnContinueRecord") ||
      !record::Bind(m_pWnd, kFile, __LINE__, L"BtnPauseRecord", m_BtnPauseRecord, L"m_BtnPauseRecord") ||
      !record::Bind(m_pWnd, kFile, __LINE__, L"BtnNoMsgAgain", m_BtnNotShowAgain, L"m_BtnNotShowAgain"))
    return;
  m_pStatusMgr = record::TakeStatusMgr();
  m_hParentWnd = parent;
  InitializeListaner();
}

void CRecMinimizeMsgWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CRecMinimizeMsgWnd::OnHBPreMessage);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SHOWWINDOW, &CRecMinimizeMsgWnd::OnHBMsg_ShowWindow);
}

HRESULT CRecMinimizeMsgWnd::OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg)
    hbwrapper::Assert(L"pShowArg", kFile, __LINE__);
  return 0;
}

// Reached from both Destroy and OnHBEvent_Destroy, so it may run twice for one window; released
// pointers are null and releasing them again does nothing.
void CRecMinimizeMsgWnd::ReleaseElements() {
  record::StopPreMessages(m_listener, m_pWnd);
  m_BtnContinueRecord.Release();
  m_BtnPauseRecord.Release();
  m_BtnNotShowAgain.Release();
}

void CRecMinimizeMsgWnd::Destroy() {
  ReleaseElements();
  CPWHBWindow::Destroy();
}

HRESULT CRecMinimizeMsgWnd::OnHBEvent_Destroy(INVData* data) {
  ReleaseElements();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

HRESULT CRecMinimizeMsgWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg || arg->uMsg != HBMSG_LBUTTONUP)
    return S_OK;
  std::wstring name = record::ElementName(frame);
  if (name == L"BtnClose" || name == L"BtnCancel") {
    m_nResult = 2;
    CloseWindow();
  } else if (name == L"BtnOk") {
    if (m_pStatusMgr) {
      // Both settings are the opposite of a check button. With "BtnNoMsgAgain" checked and
      // "BtnPauseRecord" unchecked, ShowRecMinimizeMsg becomes 0 and ContinueRecWhenMinimize
      // becomes 1.
      m_pStatusMgr->put_ShowRecMinimizeMsg(record::IsChecked(m_BtnNotShowAgain) == 0);
      m_pStatusMgr->put_ContinueRecWhenMinimize(record::IsChecked(m_BtnPauseRecord) == 0);
    }
    m_nResult = 1;
    CloseWindow();
  }
  return S_OK;
}
