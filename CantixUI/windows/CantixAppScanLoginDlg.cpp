/*
 * Runs the scan-login window: Create builds it from its layout, hosts the login page in a browser
 * frame and hooks up the listeners, and WindowDestroy undoes that before the window goes. Window
 * input arrives in OnPreMessage, which handles clicks, the environment key and closing itself and
 * passes user messages to HandleUserMsg. The login decisions are made in the core object, which
 * reaches back to this window through LoginServices. The login object is shared with its transfer
 * callback and keeps a list of window handles to notify, so a handle must be listed once and taken
 * out before its window is destroyed.
 */
#include <windows/CantixAppScanLoginDlg.h>

#include <algorithm>

#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HBHost/CantixStartup.h>
#include <HBHost/ClientWindows.h>
#include <upload/NIMBOLogin.h>

#include "CantixInterface_Common.h"
#include "report/CReportLiveShow.h"

namespace {

constexpr const wchar_t* kSource = L"windows\\CantixAppScanLogin";
constexpr const wchar_t* kFrameElement = L"BrowserFrame";

}  // namespace

// What the login logic needs of this window: its frame, its own queue, the owner, the web-key request and the
// access-service login object.
class CCantixAppScanLoginDlg::LoginServices : public CCantixAppScanLoginCore::Services {
 public:
  explicit LoginServices(CCantixAppScanLoginDlg* dlg) : m_dlg(dlg) {}
  // Returns -1 while there is no frame, for instance between DestroyFrame and MakeFrame after a
  // crash.
  int FrameIdentifier() override { return m_dlg->m_pBrowserFrame ? m_dlg->m_pBrowserFrame->m_nIdentifier : -1; }
  void ReloadPage(int level) override {
    if (m_dlg->m_pBrowserFrame)
      m_dlg->m_pBrowserFrame->Refresh(level);
  }
  unsigned MessageBox(const CString& text, const CString& caption, const CString& button) override {
    return HBMessageBox(m_dlg->GetHMainWindow(), text, caption, 0, L"", L"", button, -1);
  }
  void PostToSelf(UINT msg, WPARAM wParam, LPARAM lParam) override {
    const HWND self = m_dlg->GetHMainWindow();
    // Only a successful post hands the record over to the receiver, so the early return is the one
    // path that must not free it.
    if (self && ::PostMessageW(self, msg, wParam, lParam))
      return;
    // The record belongs to the receiver: with no window to take it, it is dropped here.
    if (msg == WM_LOGIN_POST_MAIN)
      delete reinterpret_cast<UserLoginInfo*>(lParam);
  }
  void PostToOwner(UINT msg) override {
    // Falls back to the client's main window when Create was given no owner; with neither, the
    // message is dropped.
    const HWND owner = m_dlg->m_hOwner ? m_dlg->m_hOwner : ClientWindows::GetMainWnd();
    if (owner)
      ::PostMessageW(owner, msg, 0, 0);
  }
  void RequestWebKey(const CString& muid, const CString& openId, const CString& openKey) override {
    m_dlg->m_webKey.GetLoginWebKey(muid, openId, openKey);
  }
  void SetEnvironment(int environment) override {
    if (m_dlg->m_pLogin)
      m_dlg->m_pLogin->m_environment = environment;
  }

 private:
  CCantixAppScanLoginDlg* m_dlg;
};

// The transfer callback is built on the same login object, so both work on one login state.
// LoginServices keeps a plain pointer to this dialog and is owned by the core, so it must not be
// used once the dialog is gone.
CCantixAppScanLoginDlg::CCantixAppScanLoginDlg()
    : m_pLogin(std::make_shared<NIMBOLogin>()),
      m_pTransfer(std::make_shared<NIMBOTransferCallBack>(m_pLogin)),
      m_core(std::make_unique<LoginServices>(this)) {
  m_listener.Create(this);
  m_pLogin->m_environment = CCantixAppScanLoginCore::Environment();
}

CCantixAppScanLoginDlg::~CCantixAppScanLoginDlg() {
  // The hook into this object is cut before the frame is torn down, so that a late message cannot
  // call into a half-destroyed dialog.
  m_listener.ClearPreMessage();
  DestroyFrame();
}

CStringW CCantixAppScanLoginDlg::LoginPageAddress() {
  CStringW url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
  // The configured base may end in a slash or not. Trimming first gives one separator in both
  // cases: a base of "host/" and one of "host" both become "host/pc_login".
  url.TrimRight(L'/');
  url += L"/pc_login";
  return url;
}

void CCantixAppScanLoginDlg::Create(HWND owner) {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixAppScanLoginDlg::Create()");
  // A second call while the window exists changes nothing, not even the stored owner.
  if (IsWindow())
    return;
  m_hOwner = owner;
  CreateByXtml(nullptr, kLayout, true, true);
  if (!IsWindow()) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pWnd");
    return;
  }
  // Cleared again for a window that is reopened: while it is true, HandleUserMsg ignores the
  // request to rebuild the frame.
  m_bClosing = false;
  // The element pointers may still refer to a previous window's elements, so they are released
  // before the lookups fill them again.
  m_pOprArea.Release();
  m_pCloseBtn.Release();
  if (!Util::HB::GetElementByName<IHBFrame>(m_pWnd, L"oprEreaFrame", m_pOprArea) || !m_pOprArea)
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pOprEreaFrame");
  Util::HB::GetElementByName<IHBElement>(m_pWnd, L"closeLoginWndBtn", m_pCloseBtn);
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  // On wide screens the minimum width is a quarter of the screen and the height keeps the window's
  // proportions. With a 2560 pixel screen and an 800 by 600 window, the width is 640 and the
  // height 640 * 600 / 800 = 480. A zero current width would divide by zero, so the height is then
  // left as it is.
  if (screen >= 2000) {
    const SIZE now = GetSize();
    const LONG width = screen / 4;
    const LONG height = now.cx > 0 ? LONG(double(width) * now.cy / now.cx) : now.cy;
    SetMinSize(SIZE{width, height});
  }
  if (!m_pBrowserFrame)
    MakeFrame();
  OpenLoginPage();
  m_pWnd->put_OleDrop(TRUE);
  InstallListeners();
  m_pWnd->put_Caption(L"Vocora");
  CReportLiveShow::GetInstance()->ExposureScanPage();
}

void CCantixAppScanLoginDlg::MakeFrame() {
  m_pBrowserFrame = new CBrowserFrame(this);
  // Needs the window to exist, because the frame is attached to a named element of its layout. No
  // page is loaded here; OpenLoginPage does that.
  m_pBrowserFrame->AttachToElementByName(m_pWnd, const_cast<wchar_t*>(kFrameElement));
}

void CCantixAppScanLoginDlg::OpenLoginPage() {
  if (!m_pBrowserFrame)
    return;
  m_pBrowserFrame->ShowWindow(SW_SHOW);
  m_pBrowserFrame->OpenUrl(LoginPageAddress().GetString(), m_pWnd, 1, 0, 0);
}

void CCantixAppScanLoginDlg::DestroyFrame() {
  // Calling this without a frame does nothing, so both WindowDestroy and the destructor can call
  // it in turn.
  if (!m_pBrowserFrame)
    return;
  m_pBrowserFrame->Destroy();
  delete m_pBrowserFrame;
  m_pBrowserFrame = nullptr;
}

void CCantixAppScanLoginDlg::InstallListeners() {
  CPWHBWindow::InitializeListaner();
  m_listener.Create(this);
  m_listener.SetPreMessage(this, &CCantixAppScanLoginDlg::OnPreMessage);
  // Web-key replies are sent to this window's handle, which therefore has to exist by now;
  // WindowDestroy withdraws the same handle.
  m_webKey.RegNotifyWnd(GetHMainWindow());
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_listener.get());
  std::vector<HWND>& listeners = m_pLogin->m_listeners;
  // WindowDestroy takes out only this window's handle, so the main window is still listed when the
  // window is opened again. Without the search it would be added twice.
  for (HWND hwnd : {GetHMainWindow(), ClientWindows::GetMainWnd()})
    if (hwnd && std::find(listeners.begin(), listeners.end(), hwnd) == listeners.end())
      listeners.push_back(hwnd);
}

void CCantixAppScanLoginDlg::WindowDestroy() {
  if (!IsWindow()) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pWnd");
    return;
  }
  // Set first, so a rebuild request already in the queue does not make a new frame during the
  // teardown.
  m_bClosing = true;
  m_core.SetClosing();
  m_listener.ClearPreMessage();
  // The handle is read while the window still exists, since the web-key request and the login's
  // listener list are both cleared by its value.
  const HWND self = GetHMainWindow();
  m_webKey.UnRegNotifyWnd(self);
  auto& listeners = m_pLogin->m_listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), self), listeners.end());
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->RemoveMessageListener(m_listener.get());
  DestroyFrame();
  Destroy();
}

HRESULT CCantixAppScanLoginDlg::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result,
                                             BOOL*) {
  if (!arg) {
    hbwrapper::LogAssert(kSource, __LINE__, L"NULL != pArg");
    return E_FAIL;
  }
  switch (arg->uMsg) {
    case HBMSG_LBUTTONUP:
    case HBMSG_NCLBUTTONUP:
      return OnButtonClick(target);
    case HBMSG_KEYDOWN:
      // The high bit of GetAsyncKeyState tells that the key is down at this moment, so Ctrl and
      // the down arrow together switch the environment.
      if (arg->p1 == VK_DOWN && (GetAsyncKeyState(VK_CONTROL) & 0x8000) && m_pLogin)
        m_core.SwitchEnvironment();
      return S_OK;
    case HBMSG_SYSCOMMAND:
      // Windows uses the low four bits of a system command internally, so they are masked off
      // before the comparison. The message is marked as handled and the login manager does the
      // closing instead.
      if ((arg->p1 & 0xFFF0) == SC_CLOSE) {
        if (handled)
          *handled = TRUE;
        if (result)
          *result = 0;
        CCantixUILoginMng::GetInstance()->ShowLoginWnd(0);
      }
      return S_OK;
    case HBMSG_SIZECHANGED:
      // The page lays itself out anew for the window's new size.
      if (m_pBrowserFrame && target && CComQIPtr<IHBWin>(target))
        m_pBrowserFrame->Refresh(1);
      return S_OK;
    case HBMSG_USER:
      // The posted message is unpacked here: p1 is its number, p2 and p3 are its wParam and
      // lParam.
      HandleUserMsg(UINT(arg->p1), WPARAM(arg->p2), LPARAM(arg->p3));
      return S_OK;
    default:
      return S_OK;
  }
}

HRESULT CCantixAppScanLoginDlg::OnButtonClick(IHBFrame* element) {
  if (!element) {
    hbwrapper::LogAssert(kSource, __LINE__, L"pTargetFrame");
    return E_FAIL;
  }
  const CStringW button = Util::HB::ElementName(element);
  melodex::WriteLog(melodex::kLogInfo, L"CCantixAppScanLoginDlg::OnButtonClick(), strBtnName=%s", button.GetString());
  if (button == L"closeLoginWndBtn") {
    // The host interface is reference counted: it is released after use, and only when it was
    // really obtained.
    ILoginHost* login = nullptr;
    if (SUCCEEDED(GetILoginHost(&login)) && login) {
      login->OnExit(1);
      login->Release();
    }
    CCantixUILoginMng::GetInstance()->ShowLoginWnd(0);
  } else if (button == L"retryBtn") {
    // A frame made after a crash holds no page yet: reloading it would show nothing, so the page is opened.
    if (m_pBrowserFrame && m_pBrowserFrame->IsBrowser()) {
      m_pBrowserFrame->Refresh(0);
    } else {
      if (!m_pBrowserFrame)
        MakeFrame();
      OpenLoginPage();
    }
  }
  return S_OK;
}

int CCantixAppScanLoginDlg::OnHBHostEvent(long eventId, void* data) {
  if (!m_pHost) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pHost");
    return 0;
  }
  return m_core.OnHBHostEvent(eventId, data);
}

HRESULT CCantixAppScanLoginDlg::HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Tested ahead of the range check below, so the rebuild works whatever number its message has.
  // The new frame stays without a page until the retry button opens one.
  if (uMsg == kRebuildFrame) {
    if (m_bClosing || !IsWindow())
      return S_OK;
    DestroyFrame();
    MakeFrame();
    return S_OK;
  }
  if (uMsg < HBEVT_FAKE_ASYNC_CMD || uMsg > WM_LOGIN_POST_MAIN)
    return S_OK;
  // The core runs first and the maps are freed afterwards, so it can still read lParam during the
  // call.
  const HRESULT hr = m_core.HandleUserMsg(uMsg, wParam, lParam);
  // The access-service login posts each listener a map of its own, which nothing here reads.
  switch (uMsg) {
    case NIMBOLogin::kMsgNeedRelogin:
    case NIMBOLogin::kMsgUploadLog:
    case NIMBOLogin::kMsgForceExit:
    case NIMBOLogin::kMsgLoginResult:
    case NIMBOLogin::kMsgNotice:
    case NIMBOLogin::kMsgTypedNotice:
      delete reinterpret_cast<NoticeMap*>(lParam);
      break;
    default:
      break;
  }
  return hr;
}

void CCantixAppScanLoginDlg::OnDocumentComplete(INVData*) {
  if (m_pBrowserFrame)
    m_pBrowserFrame->ShowWindow(SW_SHOW);
}

void CCantixAppScanLoginDlg::OnNavigateError(INVData*) {
  melodex::WriteLog(melodex::kLogError, L"CCantixAppScanLoginDlg::OnNavigateError()");
}

void CCantixAppScanLoginDlg::OnPageClose(INVData*) {
  if (IsWindow())
    CloseWindow();
}

void CCantixAppScanLoginDlg::OnWebCrash(INVData*) {
  melodex::WriteLog(melodex::kLogError, L"CCantixAppScanLoginDlg::OnWebCrash()");
  // The crashed frame is still inside this call: it is replaced from the window's queue.
  if (IsWindow())
    ::PostMessageW(GetHMainWindow(), kRebuildFrame, 0, 0);
}
