// The login manager, the main window's window and shutdown, and the main loop.
#include <CXProtocol/CXProtocol.h>
#include <CantixCommon/Log.h>
#include <Common/NVObject.h>
#include <Common/NVTimer.h>
#include <win/thread.h>

#include <CantixHBWrapper/PWHBMenuEx.h>

#include "HBHost/CantixStartup.h"
#include "HBHost/ClientWindows.h"
#include "HBHost/MainMenu.h"
#include "report/CTalloReport.h"

int g_nIdleCount = 0;

namespace {

constexpr wchar_t kMainClass[] = L"CantixMainDlg";
constexpr UINT_PTR kDestroyTimer = 257;
constexpr UINT kDestroyDelay = 300;

// The engine's idle callback the loop re-arms: it has no work of its own.
class IdleTick final : public Util::Com::TObject<INVIdleCallback> {
 public:
  STDMETHODIMP OnIdle(UINT) override { return S_OK; }
};

IdleTick* Tick() {
  static IdleTick* tick = [] {
    auto* t = new IdleTick;
    t->AddRef();
    return t;
  }();
  return tick;
}

}  // namespace

// ---- the main window ----------------------------------------------------------------------------------------

void CCantixDlg::Create() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CCantixDlg::WndProc;
    wc.lpszClassName = kMainClass;
    return RegisterClassExW(&wc);
  }();
  if (!atom || m_hWnd)
    return;
  m_hWnd = CreateWindowExW(0, kMainClass, L"Vocora", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
  if (m_hWnd)
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ClientWindows::SetMainWnd(m_hWnd);
}

LRESULT CALLBACK CCantixDlg::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CCantixDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_TIMER && wParam == kDestroyTimer) {
    KillTimer(hwnd, kDestroyTimer);
    LogStartupStep(L"main window destroyed");
    self->DeletePopupMenu();
    CMainMenu::GetInstance()->Destroy();
    ClientWindows::SetMainWnd(nullptr);
    self->m_hWnd = nullptr;
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  if (self && msg == WM_TIMER) {
    self->OnTimer(UINT(wParam));
    return 0;
  }
  // Closing only hides the window: the client stays in the tray until the exit path.
  if (self && (msg == WM_CLOSE || (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE))) {
    ShowWindow(hwnd, SW_HIDE);
    return 0;
  }
  if (self && msg >= WM_USER)
    return self->HandleUserMsg(msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CCantixDlg::HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::HandleUserMsg(), uMsg = %d", uMsg);
  CCantixCommandLineInfo* cmd = CCantixCommandLineInfo::GetInstance();
  switch (uMsg) {
    case WM_CANTIX_CMDLINE_REQUEST:
    case WM_CANTIX_PROTOCOL:
      if (!m_bLoggedIn) {
        // Kept for after the login; the song page serves it then.
        melodex::WriteLog(melodex::kLogInfo, L"User not login, can not be invoked");
        return 0;
      }
      if (uMsg == WM_CANTIX_PROTOCOL)
        cmd->m_bProtocolPending = FALSE;
      else
        cmd->ClearLoginCache();
      return 0;
    case WM_CANTIX_SHOW_MAIN:
      CCantixUILoginMng::GetInstance()->ShowAndSetForeWnd();
      return 0;
    case WM_CANTIX_TRAY_MENU:
      ShowMainMenuAtCursor();
      return 0;
    default:
      return DispatchUserMsg(uMsg, wParam, lParam);
  }
}

int CCantixDlg::OnHBHostEvent(long eventId, void* data) {
  if (!m_pHost) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:m_pHost", L"CantixDlg",
                      __LINE__);
    return 0;
  }
  return CCantixDlgCore::OnHBHostEvent(eventId, data);
}

void CCantixDlg::OnIdle() {
  // The start-up passes belong to a main window that was made.
  if (m_hWnd)
    CCantixDlgCore::OnIdle();
}

INVIdleCallback* CCantixDlg::GetIdleCallback() {
  return Tick();
}

void CCantixDlg::ShowAboutBox() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowAboutBox()");
}

void CCantixDlg::ShowFeedBack() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowFeedBack()");
}

void CCantixDlg::ShowDeviceTest() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowDeviceTest()");
}

void CCantixDlg::CreateTheMainMenu() {
  CMainMenu* menu = CMainMenu::GetInstance();
  if (menu->GetSafeHwnd() && IsWindow(menu->GetSafeHwnd()))
    return;
  menu->Create(m_hWnd);
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::CreateTheMainMenu()");
}

void CCantixDlg::DeletePopupMenu() {
  if (!m_pPopupMenu)
    return;
  m_pPopupMenu->CloseMenuWindow();
  m_pPopupMenu->Destroy();
  delete m_pPopupMenu;
  m_pPopupMenu = nullptr;
}

void CCantixDlg::ShowMainMenuAtCursor() {
  const BOOL loggedIn = !CMainMenu::LoggedInUid().IsEmpty();
  POINT at{};
  GetCursorPos(&at);
  DeletePopupMenu();
  m_pPopupMenu = new CPWHBMenuEx;
  if (!m_pPopupMenu->CreatePopupMenu(nullptr, 0, CComBSTR(L"traymenu"))) {
    DeletePopupMenu();
    return;
  }
  CreateTheMainMenu();
  CMainMenu::GetInstance()->CreateMainMenu(m_pPopupMenu, loggedIn);
  // No anchor window exists yet, so settings follow the login alone.
  m_pPopupMenu->EnableMenuItem(CComBSTR(kMenuSetting), loggedIn);
  m_pPopupMenu->TrackPopupMenu(nullptr, at.x, at.y);
}

void CCantixDlg::OnMainMenuClick(const CComBSTR& item) {
  CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(item);
}

void CCantixDlg::WindowDestroy() {
  if (m_bDestroying || !m_hWnd)
    return;
  m_bDestroying = TRUE;
  ShutdownPages();
  LogStartupStep(L"exit report");
  CTalloReport::GetInstance()->Stop();
  LogStartupStep(L"statistics reporter stopped");
  UninitReport();
  LogStartupStep(L"report thread stopped");
  SetTimer(m_hWnd, kDestroyTimer, kDestroyDelay, nullptr);
  LogStartupStep(L"destroy timer armed");
}

// ---- the login manager --------------------------------------------------------------------------------------

CCantixUILoginMng* CCantixUILoginMng::GetInstance() {
  static CCantixUILoginMng* mng = new CCantixUILoginMng;
  return mng;
}

void CCantixUILoginMng::Create() {
  m_mainDlg.Create();
  m_CurWndType = 7;
  CCantixCommandLineInfo::GetInstance()->PostPending();
}

void CCantixUILoginMng::ShowLoginWnd(int type) {
  if (type != 0)
    return;
  m_CurWndType = 0;
  if (HWND main = m_mainDlg.GetSafeHwnd())
    ShowWindow(main, SW_HIDE);
  LogStartupStep(L"windows hidden");
  m_mainDlg.WindowDestroy();
}

HRESULT CCantixUILoginMng::ShowAndSetForeWnd() {
  if (m_CurWndType != 9) {
    melodex::WriteLog(melodex::kLogInfo, L"CCantixUILoginMng::ShowAndSetForeWnd(), window type %d", m_CurWndType);
    return E_FAIL;
  }
  ShowWindow(m_mainDlg.GetSafeHwnd(), SW_SHOW);
  SetForegroundWindow(m_mainDlg.GetSafeHwnd());
  return S_OK;
}

// ---- the main loop ------------------------------------------------------------------------------------------

bool MessageRearmsIdle(UINT message) {
  switch (message) {
    case WM_PAINT:
    case WM_TIMER:
    case 0x118:  // the caret's blink
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
      return false;
    default:
      return true;
  }
}

int ClientMessageLoop(CCantixDlg* dlg, const ClientMessageSource* source) {
  const ClientMessageSource queue{[](MSG* m) { return PeekMessageW(m, nullptr, 0, 0, PM_NOREMOVE); },
                                  [](MSG* m) { return GetMessageW(m, nullptr, 0, 0); }};
  if (!source)
    source = &queue;
  bool idle = true;
  HWND hovered = nullptr;
  MSG msg;
  for (;;) {
    while (idle && !source->peek(&msg)) {
      ++g_nIdleCount;
      dlg->OnIdle();
      if (g_nIdleCount < 5)
        NVTimer::SetIdleCallback(CCantixDlg::GetIdleCallback(), 1);
      idle = false;
    }
    const BOOL got = source->get(&msg);
    if (got == 0)
      return static_cast<int>(msg.wParam);
    if (got == -1) {
      melodex::WriteLog(melodex::kLogError, L"ClientWinMain(), GetMessage failed: %u", GetLastError());
      continue;
    }
    if (msg.message == WM_MOUSEMOVE && msg.hwnd != hovered) {
      hovered = msg.hwnd;
      TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, msg.hwnd, 0};
      TrackMouseEvent(&tme);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (MessageRearmsIdle(msg.message))
      idle = true;
  }
}

int ClientWinMain() {
  return ClientMessageLoop(CCantixUILoginMng::GetInstance()->GetMainWnd());
}
