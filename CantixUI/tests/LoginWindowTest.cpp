// The login window over the real pieces: its layout on the fake browser engine, the stand-in's login page and its
// web-key CGI, the page bridge delivering the page's commands as host events, its own messages through the engine.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <HB/TestDriver.h>
#include <HBHost/CantixStartup.h>
#include <HBHost/IStatusMgrHost.h>
#include <jrclient/FakeEngine.h>
#include <upload/NIMBOLogin.h>
#include <win/clock.h>
#include <win/text.h>

#include <windows/CantixAppScanLoginDlg.h>
#include "CantixInterface_Common.h"
#include "FakeEngineSupport.h"
#include "LogCapture.h"
#include "SongRoadSupport.h"

namespace {

class LoginWindow : public pagetest::FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    if (HasFatalFailure())
      return;
    status_->put_UserLoginInfo(UserLoginInfo());  // nobody signed in
    pumpLimitMs_ = 10000;  // a login asks the service, then the page
  }
  static void PageSends(IWebPageHost* host, const std::string& json) {
    jrclient::FakeEngine::Instance().PageCalls(host, L"external", L"ClientInterfaceForWeb",
                                               win::Utf8ToWide(json), L"0");
  }
  static std::string Command(const std::string& name, const std::string& data, const std::string& callback) {
    Json::Value command;
    command["cmd"]["value"] = "1074";
    command["cmd"]["version"] = "1";
    command["cmd"]["subcmd"]["value"] = name;
    command["cmd"]["subcmd"]["callback"] = callback;
    Json::Value parsed;
    Json::Reader().parse(data, parsed);
    command["cmd"]["subcmd"]["data"] = parsed;
    return Json::FastWriter().write(command);
  }
  // What the stand-in's login page sends for its demo user (its "vocoraDemoUser").
  std::string DemoLogin() {
    const vocora::testing::service::HttpReply page = service().Http("api", "GET", "/pc_login");
    const std::string marker = "var vocoraDemoUser = ";
    const size_t at = page.body.find(marker);
    if (page.status != 200 || at == std::string::npos)
      return "";
    const size_t start = at + marker.size();
    return page.body.substr(start, page.body.find(";\n", start) - start);
  }
  // The window made and its login page opened on the fake engine.
  IWebPageHost* Open(CCantixAppScanLoginDlg& dlg, HWND owner) {
    dlg.Create(owner);
    EXPECT_TRUE(dlg.IsWindow());
    dlg.ShowWindow(SW_SHOW);
    EXPECT_TRUE(PumpUntil([] { return !CallsWith(L"/pc_login").empty(); }));
    return Page();
  }
  UserLoginInfo Stored() {
    UserLoginInfo login;
    status_->get_UserLoginInfo(&login);
    return login;
  }
};

TEST_F(LoginWindow, TheLoginPageSignsTheDemoUserInTheWebKeyIsFetchedAndTheOwnerIsTold) {
  songroad_test::MessageRecorder owner;
  CCantixAppScanLoginDlg dlg;
  IWebPageHost* page = Open(dlg, owner.hwnd());
  ASSERT_NE(page, nullptr);
  const std::wstring address = CCantixAppScanLoginDlg::LoginPageAddress().GetString();
  EXPECT_EQ(address, win::Utf8ToWide(service().Url("api")) + L"/pc_login");
  EXPECT_EQ(CallsWith(L"Navigate2(" + address + L"?").size(), 1u) << "the stand-in's login page";
  const HWND window = dlg.GetHMainWindow();
  EXPECT_TRUE(D().IsVisible(D().Find(window, L"BrowserFrame")));
  // The access-service login hears the window and the main window.
  EXPECT_EQ(dlg.Login()->m_listeners.front(), window);

  const std::string demo = DemoLogin();
  ASSERT_FALSE(demo.empty());
  Mark();
  PageSends(page, Command("PushUserInfo", R"({"code":"demo-scan-code"})", "onLogin"));
  PageSends(page, Command("ScanLogin", demo, "onLogin"));
  ASSERT_TRUE(PumpUntil([&] { return owner.Count(WM_CANTIX_LOGIN_STORED) == 1; }));

  const UserLoginInfo login = Stored();
  const Json::Value user = service().Catalogue()["users"][0];
  EXPECT_EQ(win::WideToUtf8(login.strMuid.GetString()), user["muid"].asString());
  EXPECT_EQ(win::WideToUtf8(login.strOpenId.GetString()), user["openid"].asString());
  EXPECT_EQ(win::WideToUtf8(login.strLoginUid.GetString()), user["muid"].asString());
  EXPECT_EQ(win::WideToUtf8(login.strNick.GetString()), user["nick"].asString());
  EXPECT_EQ(login.strUid, L"1");
  // The key is the one the stand-in gave, asked for once with the login's user and keys.
  const Json::Value asked = Requests("/fcgi-bin/fcg_login_web");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["query"]["uid"].asString(), user["muid"].asString());
  EXPECT_EQ(asked[0]["query"]["openkey"].asString(), user["openkey"].asString());
  EXPECT_EQ(login.strWebKey.Left(1), L"W");
  EXPECT_TRUE(status_->is_webkey_valid());
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  ASSERT_NE(store, nullptr);
  wchar_t* ip = nullptr;
  ASSERT_TRUE(store->GetString(L"ServerReport_", L"ClientIP", &ip));
  EXPECT_STREQ(ip, L"127.0.0.1");
  store->FreeString(ip);
  // Both commands were answered on the page.
  int answers = 0;
  for (const std::wstring& script : jrclient::FakeEngine::Instance().Scripts(page))
    answers += script.find(L"onLogin") != std::wstring::npos;
  EXPECT_EQ(answers, 2);
  songroad_test::PumpFor(50);
  EXPECT_EQ(owner.Count(WM_CANTIX_LOGIN_STORED), 1) << "told once";
  dlg.WindowDestroy();
  EXPECT_FALSE(dlg.IsWindow());
}

// A command the page gets wrong leaves the user signed out, with the log line of the failure.
TEST_F(LoginWindow, ABrokenLoginCommandLeavesTheUserSignedOut) {
  songroad_test::MessageRecorder owner;
  CCantixAppScanLoginDlg dlg;
  IWebPageHost* page = Open(dlg, owner.hwnd());
  ASSERT_NE(page, nullptr);
  Json::Value demo;
  ASSERT_TRUE(Json::Reader().parse(DemoLogin(), demo));
  demo.removeMember("openkey");
  LogCapture log;
  PageSends(page, Command("ScanLogin", Json::FastWriter().write(demo), "onLogin"));
  PageSends(page, R"({"cmd":{"value":"1074","subcmd":{"value":"ScanLogin","data":{"uid":)");
  ASSERT_TRUE(PumpUntil([&] {
    return log.Has(L"CCantixAppScanLoginDlg::DealWebJsonInfo(), ScanLogin, parse exception", 4);
  }));
  songroad_test::PumpFor(100);
  D().Pump();
  EXPECT_TRUE(Stored().strMuid.IsEmpty());
  EXPECT_TRUE(Stored().strOpenId.IsEmpty());
  EXPECT_EQ(owner.Count(WM_CANTIX_LOGIN_STORED), 0);
  EXPECT_TRUE(Requests("/fcgi-bin/fcg_login_web").empty());
  dlg.WindowDestroy();
}

// The kick-off of the access service reaches the window through its queue: the notice once, the login emptied.
TEST_F(LoginWindow, AKickOffShowsTheNoticeAndEmptiesTheLogin) {
  CCantixAppScanLoginDlg dlg;
  ASSERT_NE(Open(dlg, nullptr), nullptr);
  status_->put_UserLoginInfo(songroad_test::DemoUser(1));
  std::wstring text;
  D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
    text = d.Text(d.Find(h, L"text"));
    d.Click(d.Find(h, L"okBtn"));
  });
  // As the access-service login posts it: with a map of its own for each listener.
  auto* notice = new NoticeMap{{L"action", L"needRelogin"}};
  ASSERT_TRUE(PostMessageW(dlg.GetHMainWindow(), NIMBOLogin::kMsgNeedRelogin, 0, reinterpret_cast<LPARAM>(notice)));
  ASSERT_TRUE(PumpUntil([&] { return !text.empty(); }));
  EXPECT_EQ(text, L"您已经在其他终端上登录了Vocora，请重新登录。");
  EXPECT_TRUE(PumpUntil([&] { return Stored().strUid.IsEmpty(); }));
  dlg.WindowDestroy();
}

// A push whose link names no action the client knows reaches the window as a notice and leaves it open.
TEST_F(LoginWindow, APushOfAnUnknownActionLeavesTheWindowOpen) {
  CCantixAppScanLoginDlg dlg;
  ASSERT_NE(Open(dlg, nullptr), nullptr);
  const HWND window = dlg.GetHMainWindow();
  dlg.Login()->NotifyListeners(16, {{L"msg", L"hello"}, {L"pc_url", L"zlkaro://vocora.norvane?page=2"}});
  D().Pump();
  songroad_test::PumpFor(50);
  D().Pump();
  EXPECT_TRUE(dlg.IsWindow());
  EXPECT_TRUE(IsWindowVisible(window));
  dlg.WindowDestroy();
}

// Ctrl+Down on the window moves the access-service login to the next environment; Down alone does nothing.
TEST_F(LoginWindow, CtrlDownSwitchesTheEnvironmentOfTheLoginObject) {
  CCantixAppScanLoginDlg dlg;
  ASSERT_NE(Open(dlg, nullptr), nullptr);
  ASSERT_EQ(dlg.Login()->m_environment, 0);
  std::vector<std::wstring> boxes;
  auto pressWithBox = [&](UINT mods) {
    D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
      boxes.push_back(d.Text(d.Find(h, L"text")));
      d.Click(d.Find(h, L"okBtn"));
    });
    D().Key(VK_DOWN, mods);
    D().Pump();
  };
  pressWithBox(hb::test::kCtrl);
  EXPECT_EQ(dlg.Login()->m_environment, 1);
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"已切换到体验环境"});
  D().Key(VK_DOWN);
  D().Pump();
  EXPECT_EQ(dlg.Login()->m_environment, 1);
  pressWithBox(hb::test::kCtrl);
  pressWithBox(hb::test::kCtrl);
  EXPECT_EQ(dlg.Login()->m_environment, 0);
  EXPECT_EQ(boxes.back(), L"已切换到正式环境");
  dlg.WindowDestroy();
}

// A crashed page leaves an empty new frame (the page is not reopened); the retry button opens it again.
TEST_F(LoginWindow, ACrashedPageIsReplacedAndRetryOpensTheLoginPageAgain) {
  CCantixAppScanLoginDlg dlg;
  IWebPageHost* page = Open(dlg, nullptr);
  ASSERT_NE(page, nullptr);
  const int before = dlg.Frame()->m_nIdentifier;
  jrclient::FakeEngine::Instance().Crash(page);
  ASSERT_TRUE(PumpUntil([&] { return dlg.Frame() && dlg.Frame()->m_nIdentifier != before; }));
  songroad_test::PumpFor(50);
  EXPECT_EQ(CallsWith(L"/pc_login").size(), 1u) << "not reopened by itself";
  D().Click(D().Find(dlg.GetHMainWindow(), L"retryBtn"));
  EXPECT_TRUE(PumpUntil([] { return CallsWith(L"/pc_login").size() == 2; }));
  dlg.WindowDestroy();
}

// The login manager shows the login window at start with the main window hidden; the demo user's login swaps them;
// a page's expired login comes back to the login window; the window's close button runs the exit path.
TEST_F(LoginWindow, TheLoginManagerShowsTheLoginWindowFirstAndTheMainWindowAfterTheLogin) {
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->Create();
  CCantixAppScanLoginDlg* dlg = mng->GetLoginWnd();
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(dlg->IsWindow());
  EXPECT_EQ(dlg->Owner(), mng->GetMainWnd()->GetSafeHwnd());
  EXPECT_FALSE(dlg->GetHidden());
  EXPECT_FALSE(mng->GetMainWnd()->IsLayoutShown());
  EXPECT_EQ(mng->m_CurWndType, 7);
  ASSERT_TRUE(PumpUntil([] { return !CallsWith(L"/pc_login").empty(); }));
  // The first page host is the login page (the main window opens its tabs only after the login).
  IWebPageHost* page = jrclient::FakeEngine::Instance().Hosts().front();

  PageSends(page, Command("ScanLogin", DemoLogin(), "onLogin"));
  ASSERT_TRUE(PumpUntil([&] { return mng->m_CurWndType == 9; }));
  EXPECT_TRUE(dlg->GetHidden());
  EXPECT_TRUE(mng->GetMainWnd()->IsLayoutShown());

  // A tab's page that finds its login expired reaches the login window: the kick-off notice, the login emptied.
  ASSERT_TRUE(PumpUntil([] { return jrclient::FakeEngine::Instance().Hosts().size() >= 2; })) << "the first tab";
  std::wstring notice;
  D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
    notice = d.Text(d.Find(h, L"text"));
    d.Click(d.Find(h, L"okBtn"));
  });
  PageSends(Page(), Command("loginExpired", "{}", "onExpired"));
  ASSERT_TRUE(PumpUntil([&] { return !notice.empty(); }));
  EXPECT_EQ(notice, L"您已经在其他终端上登录了Vocora，请重新登录。");
  EXPECT_TRUE(PumpUntil([&] { return Stored().strMuid.IsEmpty(); }));

  dlg->ShowWindow(SW_SHOW);
  D().Click(D().Find(dlg->GetHMainWindow(), L"closeLoginWndBtn"));
  EXPECT_EQ(mng->m_CurWndType, 0);
  EXPECT_FALSE(dlg->IsWindow());
}

// The window's system close runs the client's exit path as its close button does.
TEST_F(LoginWindow, TheSystemCloseOfTheLoginWindowRunsTheExitPath) {
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->Create();
  CCantixAppScanLoginDlg* dlg = mng->GetLoginWnd();
  ASSERT_TRUE(dlg && dlg->IsWindow());
  LogCapture log;
  ASSERT_TRUE(PostMessageW(dlg->GetHMainWindow(), WM_SYSCOMMAND, SC_CLOSE, 0));
  EXPECT_TRUE(PumpUntil([&] { return mng->m_CurWndType == 0; }));
  EXPECT_FALSE(dlg->IsWindow());
  EXPECT_TRUE(log.Has(L"Vocora step: destroy timer armed"));
}

}  // namespace
