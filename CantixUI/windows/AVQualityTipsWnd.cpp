/*
 * Shows the SDK's quality text in a small window that refreshes itself by timer. The hot key
 * function creates it on demand; Create attaches the edit, hooks the message listener and starts
 * the timer, and clicks come back through OnPreMessage to OnClick. Closing releases the edit, so a
 * later Create can attach it to a new window.
 */
#include "AVQualityTipsWnd.h"

#include <CantixCommon/Log.h>
#include <CantixHBWrapper/UtilHB.h>
#include <LiveShow/CXAVSDKWrapper.h>

#include <win/window.h>

namespace {

// The text becomes part of the format string, so it must not contain a percent sign.
void LogAssert(int line, const wchar_t* what) {
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  format += what;
  melodex::WriteLog(melodex::kLogError, format.c_str(), L"windows\\AVQualityTipsWnd", line);
}

}  // namespace

CAVQualityTipsWnd::~CAVQualityTipsWnd() {
  if (IsWindow())
    CloseWindow();
  m_edit.Release();
  m_listener.ClearPreMessage();
}

void CAVQualityTipsWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, kLayout, false, false);
  if (!IsWindow()) {
    LogAssert(29, L"m_pWnd");
    return;
  }
  m_edit.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"EditAVQualityTips"));
  m_edit.SetText(L"音视频质量Tips");
  InitializeListaner();
  // Clears a timer still set under this tag and id before starting the new one.
  KillTimer(kTimerTag, kTimerId);
  SetTimer(kTimerTag, kTimerId, kTimerMs);
}

STDMETHODIMP CAVQualityTipsWnd::OnTimer(UINT id) {
  if (id == kTimerId)
    m_edit.SetText(CXAVSDKWrapper::GetInstance()->GetQualityTips().c_str());
  return 0;
}

void CAVQualityTipsWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  m_listener.Create(this);
  m_listener.SetPreMessage(this, &CAVQualityTipsWnd::OnPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_listener.get());
}

// A null argument is logged and fails; messages other than a click pass through untouched.
HRESULT CAVQualityTipsWnd::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    LogAssert(77, L"NULL != pArg");
    return E_FAIL;
  }
  if (arg->uMsg == HBMSG_CLICK)
    OnClick(target);
  return 0;
}

HRESULT CAVQualityTipsWnd::OnClick(IHBFrame* target) {
  if (!target) {
    LogAssert(96, L"pTargetFrame");
    return E_FAIL;
  }
  if (Util::HB::ElementName(target) == L"CloseButton") {
    KillTimer(kTimerTag, kTimerId);
    CloseWindow();
  }
  return 0;
}

HRESULT CAVQualityTipsWnd::OnHBEvent_Destroy(INVData* data) {
  // The element belongs to the window being destroyed, so it is let go before the base class
  // finishes.
  m_edit.Release();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

BOOL OnQualityTipsHotKey(CAVQualityTipsWnd& tips, HWND liveWindow, WPARAM key) {
  // The high bit of GetKeyState says that Ctrl is down at this moment.
  if (!(GetKeyState(VK_CONTROL) & 0x8000) || key != VK_F1)
    return FALSE;
  if (!tips.IsWindow())
    tips.Create(liveWindow);
  // Create may have failed; the key still counts as handled.
  if (!tips.IsWindow())
    return TRUE;
  CPWHBWindow::CenterWindow(tips.GetHMainWindow(), liveWindow);
  tips.ShowWindow(SW_SHOW);
  return TRUE;
}
