// The tray icon and the main menu as a user meets them: clicks on the icon reach the main window, its right click
// opens the main menu, whose items run their windows, and its exit ends the main loop with 0. The main window is
// the login manager's skeleton or a test window of its own; the engine and the driver run on a fake clock.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>
#include <win/text.h>
#include <win/tray.h>
#include <win/window.h>

#include <CantixLogin/LoginHost.h>
#include <win/module.h>

#include <string>
#include <vector>

#include "HBHost/CantixStartup.h"
#include "HBHost/ClientWindows.h"
#include "HBHost/GlobalCommonClass.h"
#include "HBHost/IStatusMgrHost.h"
#include "HBHost/MainMenu.h"
#include "HBHost/UserLoginInfo.h"
#include "LogCapture.h"
#include "PageTestSupport.h"
#include "Shell/CShellHost.h"

namespace {

class UiRun : public pagetest::EngineTest {
 protected:
  static CComPtr<IShellHost> Shell() {
    CComPtr<IShellHost> shell;
    EXPECT_EQ(GetIShellHost(&shell), S_OK);
    return shell;
  }
  static CantixLoginRecord LoginRecord() {
    CantixLoginRecord r{};
    auto get = reinterpret_cast<PFNCANTIXLOGINGETRECORD>(
        GetProcAddress(LoadLibraryW(L"CantixLogin.dll"), "CantixLogin_GetRecord"));
    EXPECT_TRUE(get);
    if (get)
      get(&r);
    return r;
  }
  static void LogIn(const wchar_t* uid) {
    auto* status = static_cast<IStatusMgrHost*>(
        GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
    ASSERT_TRUE(status);
    UserLoginInfo info;
    info.strUid = uid;
    status->put_UserLoginInfo(info);
  }
  // Item names in order ("-" for a separator) and whether each is enabled.
  static std::vector<std::wstring> Items(IHBMenu* menu, std::vector<bool>* enabled = nullptr) {
    std::vector<std::wstring> names;
    CComQIPtr<IHBElement> root(menu);
    LONG count = 0;
    root->get_ChildCount(&count);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IHBElement> child;
      root->GetChild(i, &child);
      CComQIPtr<IHBMenuItem> item(child.p);
      LONG type = 0;
      if (item)
        item->get_ItemType(&type);
      CComBSTR name;
      child->get_Name(&name);
      names.push_back(type == 2 ? L"-" : std::wstring(name, name.Length()));
      BOOL on = FALSE;
      if (item)
        item->get_Enable(&on);
      if (enabled)
        enabled->push_back(on);
    }
    return names;
  }
};

// A main window of the test's own: it records the client's messages from 26000 up, and whether each was sent
// (reached it while no message of its own queue was being dispatched to it).
struct Owner {
  static std::vector<std::pair<UINT, bool>>& Seen() {
    static std::vector<std::pair<UINT, bool>> seen;
    return seen;
  }
  static const MSG*& Dispatching() {
    static const MSG* m = nullptr;
    return m;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= 26000 && msg < 27000) {
      const MSG* d = Dispatching();
      Seen().emplace_back(msg, !(d && d->hwnd == h && d->message == msg));
    }
    return DefWindowProcW(h, msg, w, l);
  }
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      Dispatching() = &m;
      DispatchMessageW(&m);
      Dispatching() = nullptr;
    }
  }
  Owner() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = L"TrayTestOwner";
      return RegisterClassExW(&wc);
    }();
    EXPECT_NE(atom, 0);
    hwnd = CreateWindowExW(0, L"TrayTestOwner", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Seen().clear();
  }
  ~Owner() { DestroyWindow(hwnd); }
  HWND hwnd;
};

TEST_F(UiRun, TrayCallsWaitForTheNotifyWindowAndClicksReachTheMainWindowByTheirRules) {
  Owner owner;
  CComPtr<IShellHost> shell = Shell();
  ASSERT_TRUE(shell);
  // Before the notify window: both calls wait, in order (the notice needs the icon).
  EXPECT_EQ(shell->ShowTrayIcon(), S_OK);
  EXPECT_EQ(shell->ShowTipText(CComBSTR(L"您当前的cpu占用过高，耳返可能会因此出现延迟.")), S_OK);
  EXPECT_TRUE(win::GetTrayIcons().empty());
  ASSERT_EQ(shell->CreateTrayNotifyWnd(owner.hwnd), S_OK);
  EXPECT_EQ(shell->CreateTrayNotifyWnd(owner.hwnd), S_FALSE) << "once";
  std::vector<win::TrayIcon> icons = win::GetTrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, L"Vocora");
  EXPECT_EQ(icons[0].info, L"您当前的cpu占用过高，耳返可能会因此出现延迟.");
  const HWND notify = icons[0].hwnd;
  EXPECT_NE(notify, owner.hwnd);

  struct Case {
    const char* name;
    UINT mouse;
    bool enabled;
    std::vector<std::pair<UINT, bool>> seen;  // (message, sent)
  } cases[] = {
      {"left up posts 26025", WM_LBUTTONUP, true, {{26025, false}}},
      {"right up sends 26026", WM_RBUTTONUP, true, {{26026, true}}},
      {"right up while disabled: nothing", WM_RBUTTONUP, false, {}},
      {"left up while disabled still posts", WM_LBUTTONUP, false, {{26025, false}}},
      {"a press alone: nothing", WM_LBUTTONDOWN, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnableWindow(owner.hwnd, c.enabled);
    Owner::Seen().clear();
    ASSERT_TRUE(win::ClickTrayIcon(notify, icons[0].id, c.mouse));
    Owner::Pump();
    EXPECT_EQ(Owner::Seen(), c.seen);
  }

  EXPECT_EQ(shell->RemoveTrayIcon(), S_OK);
  EXPECT_TRUE(win::GetTrayIcons().empty());
  EXPECT_FALSE(IsWindow(notify));
  // A new notify window after removal: the icon comes back only when asked for.
  ASSERT_EQ(shell->CreateTrayNotifyWnd(owner.hwnd), S_OK);
  EXPECT_TRUE(win::GetTrayIcons().empty());
  shell->RemoveTrayIcon();
}

TEST_F(UiRun, TheMainMenuHasItsLoggedInAndLoggedOutItemSets) {
  struct Case {
    BOOL loggedIn;
    std::vector<std::wstring> items;
  } cases[] = {
      {TRUE,
       {kMenuSetting, kMenuDeviceTest, kMenuFeedback, kMenuAbout, L"-", kMenuChangeUser, kMenuExit}},
      {FALSE, {kMenuSetting, kMenuDeviceTest, kMenuFeedback, kMenuAbout, kMenuExit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loggedIn ? "logged in" : "logged out");
    CPWHBMenuEx menu;
    ASSERT_TRUE(menu.CreatePopupMenu(nullptr, 0, CComBSTR(L"traymenu")));
    CMainMenu::GetInstance()->CreateMainMenu(&menu, c.loggedIn);
    EXPECT_EQ(Items(menu), c.items);
    menu.Destroy();
  }
  CMainMenu::GetInstance()->CreateMainMenu(nullptr, TRUE);  // no menu: nothing
}

TEST_F(UiRun, MenuItemsOpenTheirWindowsOfTheMainWindow) {
  struct Case {
    const wchar_t* item;
    const wchar_t* line;
  } cases[] = {
      {kMenuAbout, L"CCantixDlg::ShowAboutBox()"},
      {kMenuFeedback, L"CCantixDlg::ShowFeedBack()"},
      {kMenuDeviceTest, L"CCantixDlg::ShowDeviceTest()"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(CComBSTR(c.item));
    EXPECT_TRUE(log.Has(c.line)) << win::WideToUtf8(c.item);
  }
  LogCapture log;
  CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(CComBSTR(L"IDS_MENU_NOTHING"));
  CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(CComBSTR(kMenuSetting));
  EXPECT_EQ(CCantixUILoginMng::GetInstance()->m_CurWndType, 7) << "no item ran the exit path";
  EXPECT_FALSE(log.HasPart(L"CCantixDlg::Show"));
}

// The whole road a user takes: right click on the tray icon, the main menu at the cursor, "exit".
TEST_F(UiRun, TheTrayMenusExitEndsTheMainLoopWithZero) {
  LogIn(L"");  // the status manager is the process's: an earlier test may have logged someone in
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->Create();
  const HWND main = ClientWindows::GetMainWnd();
  ASSERT_TRUE(main);
  CComPtr<IShellHost> shell = Shell();
  ASSERT_EQ(shell->CreateTrayNotifyWnd(main), S_OK);
  shell->ShowTrayIcon();
  const std::vector<win::TrayIcon> icons = win::GetTrayIcons();
  ASSERT_EQ(icons.size(), 1u);

  LogCapture log;
  ASSERT_TRUE(win::ClickTrayIcon(icons[0].hwnd, icons[0].id, WM_RBUTTONUP));
  D().Pump();
  EXPECT_TRUE(log.Has(L"CCantixDlg::HandleUserMsg(), uMsg = 26026"));
  EXPECT_TRUE(log.Has(L"CCantixDlg::CreateTheMainMenu()"));
  EXPECT_TRUE(IsWindow(CMainMenu::GetInstance()->GetSafeHwnd()));
  EXPECT_EQ(GetParent(CMainMenu::GetInstance()->GetSafeHwnd()), main) << "the menu object's window is a child";
  CPWHBMenuEx* popup = mng->GetMainWnd()->GetPopupMenu();
  ASSERT_TRUE(popup && static_cast<IHBMenu*>(*popup));
  std::vector<bool> enabled;
  EXPECT_EQ(Items(*popup, &enabled), (std::vector<std::wstring>{kMenuSetting, kMenuDeviceTest, kMenuFeedback,
                                                                 kMenuAbout, kMenuExit}))
      << "nobody is logged in";
  ASSERT_FALSE(enabled.empty());
  EXPECT_FALSE(enabled[0]) << "settings wait for a login";
  const HWND menuWindow = popup->GetHwnd();
  ASSERT_TRUE(IsWindowVisible(menuWindow));

  const CantixLoginRecord before = LoginRecord();
  D().Click(D().Find(menuWindow, kMenuExit));
  EXPECT_TRUE(log.Has(L"CMainMenu::OnHBEvent_MainMenuClick(), IDS_MENU_EXIT"));
  const CantixLoginRecord after = LoginRecord();
  EXPECT_EQ(after.exitCalls, before.exitCalls + 1);
  EXPECT_EQ(after.lastExitReason, 1) << "the login side is told with the value 1";
  EXPECT_EQ(mng->m_CurWndType, 0);
  EXPECT_TRUE(log.Has(L"Vocora step: destroy timer armed"));

  D().Advance(300);  // the destroy timer
  EXPECT_FALSE(IsWindow(main));
  EXPECT_EQ(ClientWindows::GetMainWnd(), nullptr);
  EXPECT_EQ(ClientWinMain(), 0) << "the loop ends with the quit the exit path posted";
  shell->RemoveTrayIcon();
}

TEST_F(UiRun, TheTrayMenuOfALoggedInUserOffersTheChangeOfUserAndSettings) {
  LogIn(L"10086");
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->Create();
  SendMessageW(ClientWindows::GetMainWnd(), WM_CANTIX_TRAY_MENU, 0, 0);
  CPWHBMenuEx* popup = mng->GetMainWnd()->GetPopupMenu();
  ASSERT_TRUE(popup && static_cast<IHBMenu*>(*popup));
  std::vector<bool> enabled;
  EXPECT_EQ(Items(*popup, &enabled).size(), 7u);
  EXPECT_TRUE(enabled[0]);
  CComPtr<IHBMenu> first = static_cast<IHBMenu*>(*popup);
  // A second right click replaces the popup: the first one's window is gone.
  SendMessageW(ClientWindows::GetMainWnd(), WM_CANTIX_TRAY_MENU, 0, 0);
  ASSERT_TRUE(mng->GetMainWnd()->GetPopupMenu());
  EXPECT_EQ(first->IsAlive(), S_FALSE);
  EXPECT_NE(static_cast<IHBMenu*>(*mng->GetMainWnd()->GetPopupMenu()), first.p);
  mng->ShowLoginWnd(0);
  D().Advance(300);
}

}  // namespace
