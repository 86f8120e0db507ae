/*
 * Runs a single check button whose state is kept by this code and not by the button's default
 * click handling. Create binds the button and installs the listener; a mouse release then notifies
 * the parent and flips the state, and the click that belongs to it is suppressed. Destroy undoes
 * the binding before the window goes.
 */
#include "Record/CScoreToolBarWnd.h"

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"CScoreToolBarWnd";
}

CScoreToolBarWnd::CScoreToolBarWnd() = default;

CScoreToolBarWnd::~CScoreToolBarWnd() {
  // Within the destructor this call reaches the Destroy of this class, so the listener and the
  // button are released too.
  if (IsWindow())
    Destroy();
}

void CScoreToolBarWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|ScoreShowWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  if (!record::Bind(m_pWnd, kFile, __LINE__, L"BtnShowScore", m_BtnShowScoreWnd, L"m_BtnShowScoreWnd"))
    return;
  m_hParentWnd = parent;
  InitializeListaner();
}

void CScoreToolBarWnd::Destroy() {
  // The listener is detached through m_pWnd, so this has to come before the base class destroys
  // the window.
  record::StopPreMessages(m_listener, m_pWnd);
  m_BtnShowScoreWnd.Release();
  CPWHBWindow::Destroy();
}

void CScoreToolBarWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CScoreToolBarWnd::OnHBPreMessage);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SHOWWINDOW, &CScoreToolBarWnd::OnHBMsg_ShowWindow);
}

HRESULT CScoreToolBarWnd::OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg)
    hbwrapper::Assert(L"pShowArg", kFile, __LINE__);
  return 0;
}

int CScoreToolBarWnd::GetChecked() const {
  return record::IsChecked(m_BtnShowScoreWnd);
}

void CScoreToolBarWnd::SetChecked(int checked) {
  record::SetChecked(m_BtnShowScoreWnd, checked);
}

HRESULT CScoreToolBarWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL* def) {
  if (!arg || record::ElementName(frame) != L"BtnShowScore")
    return S_OK;
  if (arg->uMsg == HBMSG_LBUTTONUP) {
    // Posted, not sent: the parent's handler runs from the message queue after this method has
    // returned, so GetChecked already gives it the flipped state.
    if (m_hParentWnd)
      ::PostMessageW(m_hParentWnd, WM_SCORE_PANEL_TOGGLED, 0, 0);
    SetChecked(GetChecked() ? 0 : 1);
  } else if (arg->uMsg == HBMSG_CLICK && def) {
    *def = FALSE;  // flipped on the release already
  }
  return S_OK;
}
