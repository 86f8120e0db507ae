// The login window's logic over a fake frame: the login page's "ScanLogin" becomes the login record, the web key
// is asked for only when the stored one is not valid, and the main window is told; a code-less push, the kick-off
// notice and the hidden environment switch.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CantixCommon/StrConv.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/ProtocolRecords.h>
#include <win/thread.h>

#include <windows/CantixAppScanLoginCore.h>
#include "CantixInterface_Common.h"
#include "LogCapture.h"
#include "SongRoadSupport.h"

namespace {

struct LoginWorld {
  std::vector<std::wstring> boxes, callbacks, webKeyRequests;
  std::vector<std::pair<UINT, LPARAM>> toSelf;
  std::vector<UINT> toOwner;
  std::vector<int> reloads, environments;
  int playerStops = 0;
};

class FakeLoginServices : public CCantixAppScanLoginCore::Services {
 public:
  explicit FakeLoginServices(LoginWorld* w) : w_(w) {}
  int FrameIdentifier() override { return 7; }
  void ReloadPage(int level) override { w_->reloads.push_back(level); }
  void CallPageCallback(int, const CString& cb, const CString& answer) override {
    w_->callbacks.push_back(std::wstring(cb.GetString()) + L"|" + answer.GetString());
  }
  unsigned MessageBox(const CString& text, const CString& caption, const CString&) override {
    w_->boxes.push_back(std::wstring(caption.GetString()) + L"|" + text.GetString());
    return 1;
  }
  void PostToSelf(UINT msg, WPARAM, LPARAM lParam) override { w_->toSelf.push_back({msg, lParam}); }
  void PostToOwner(UINT msg) override { w_->toOwner.push_back(msg); }
  void RequestWebKey(const CString& muid, const CString&, const CString&) override {
    w_->webKeyRequests.push_back(muid.GetString());
  }
  void StopPlayer() override { ++w_->playerStops; }
  void SetEnvironment(int e) override { w_->environments.push_back(e); }
  DWORD TickCount() override { return 4242; }

 private:
  LoginWorld* w_;
};

class ScanLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_ = songroad_test::LogIn(UserLoginInfo());
    ASSERT_NE(status_, nullptr);
    dlg_ = std::make_unique<CCantixAppScanLoginCore>(std::make_unique<FakeLoginServices>(&world_));
  }
  BOOL Send(const std::string& json, int id = 7) {
    HBHostXmlCmd cmd{id, melodex::Utf8ToCString(json.c_str())};
    return dlg_->OnHBHostEvent(HBEVT_FAKE_ASYNC_CMD, &cmd);
  }
  static std::string Command(const std::string& name, const std::string& data, const std::string& family = "1074") {
    return R"({"cmd":{"value":")" + family + R"(","version":"1","subcmd":{"value":")" + name +
           R"(","callback":"done","data":)" + data + "}}}";
  }
  // Delivers what the window posted to itself, as its message loop would.
  void DeliverOwnPosts() {
    auto posts = std::move(world_.toSelf);
    world_.toSelf.clear();
    for (const auto& [msg, lParam] : posts)
      dlg_->HandleUserMsg(msg, 0, lParam);
  }

  const std::string scanLogin_ =
      Command("ScanLogin", R"({"opentype":1,"openid":"vcOpenId0001","openkey":"vcOpenKey0001",
      "uid":4294967297,"muid":"vcMuid0001","userinfo":{"head":"http://img.test/h","nick":"Tom &amp; [em]e100[/em]Jerry",
      "login_uid":"vcMuid0001","m_uin":12,"client_ip":"127.0.0.1","is_anchor":1,"level":7}})");
  IStatusMgrHost* status_ = nullptr;
  LoginWorld world_;
  std::unique_ptr<CCantixAppScanLoginCore> dlg_;
};

TEST_F(ScanLoginTest, TheLoginPageSignsTheUserInAndAWebKeyIsObtained) {
  ASSERT_TRUE(Send(scanLogin_));
  EXPECT_EQ(world_.callbacks, std::vector<std::wstring>{L"done|"});
  ASSERT_EQ(world_.toSelf.size(), 1u);
  EXPECT_EQ(world_.toSelf[0].first, UINT(WM_LOGIN_POST_MAIN));
  DeliverOwnPosts();
  UserLoginInfo stored;
  status_->get_UserLoginInfo(&stored);
  EXPECT_EQ(stored.strUid, L"4294967297");
  EXPECT_EQ(stored.strNick, L"Tom & Jerry");
  EXPECT_EQ(stored.strFullNick, L"Tom & [em]e100[/em]Jerry");
  EXPECT_EQ(stored.nOpenType, 1);
  EXPECT_EQ(stored.nIsAnchor, 1);
  EXPECT_EQ(stored.nLevel, 7);
  EXPECT_EQ(stored.m_uin, L"12");
  // No valid key yet: it is asked for, and its reply tells the main window.
  EXPECT_EQ(world_.webKeyRequests, std::vector<std::wstring>{L"vcMuid0001"});
  EXPECT_TRUE(world_.toOwner.empty());
  auto* key = new LoginWebKeyInfo{L"wk", L"7200", L"3600"};
  EXPECT_EQ(dlg_->HandleUserMsg(WM_ON_GET_LOGIN_WEBKEY, 0, reinterpret_cast<LPARAM>(key)), S_OK);
  status_->get_UserLoginInfo(&stored);
  EXPECT_EQ(stored.strWebKey, L"wk");
  EXPECT_EQ(stored.ulLastWebKeyTick, 4242u);
  EXPECT_EQ(world_.toOwner, std::vector<UINT>{10076});
}

TEST_F(ScanLoginTest, WithAValidWebKeyTheMainWindowIsToldAtOnce) {
  status_->put_UserLoginInfo(songroad_test::DemoUser(1));  // the same user, with a key fetched just now
  status_->put_WebKey(L"wk", 7200, 3600, GetTickCount());
  ASSERT_TRUE(Send(scanLogin_));
  DeliverOwnPosts();
  EXPECT_TRUE(world_.webKeyRequests.empty());
  EXPECT_EQ(world_.toOwner, std::vector<UINT>{10076});
}

TEST_F(ScanLoginTest, CommandsItDoesNotTakeAreNotAnswered) {
  EXPECT_FALSE(Send(Command("ScanLogin", "{}", "1075")));
  EXPECT_FALSE(Send(scanLogin_, 8));  // another frame's page
  EXPECT_FALSE(Send(Command("Unknown", "{}")));
  // A push without a code (spaces only): the box, a reload, no answer.
  EXPECT_FALSE(Send(Command("PushUserInfo", R"({"code":"   "})")));
  EXPECT_EQ(world_.boxes, std::vector<std::wstring>{L"提示|登录失败，请重新扫码登录！"});
  EXPECT_EQ(world_.reloads, std::vector<int>{0});
  EXPECT_TRUE(Send(Command("PushUserInfo", R"({"code":"abc"})")));
  // A field of the wrong type posts no login.
  LogCapture log;
  EXPECT_TRUE(Send(Command("ScanLogin", R"({"uid":{"x":1}})")));
  EXPECT_TRUE(log.Has(L"CCantixAppScanLoginDlg::DealWebJsonInfo(), ScanLogin, parse exception", 4));
  EXPECT_TRUE(world_.toSelf.empty());
  EXPECT_EQ(world_.callbacks, (std::vector<std::wstring>{L"done|", L"done|"}));
}

// A login command that lacks what makes a login, or carries it in the wrong type, stores nothing and asks for no
// key: the user stays signed out.
TEST_F(ScanLoginTest, ALoginCommandWithoutItsFieldsSignsNobodyIn) {
  const std::string full = R"({"opentype":0,"openid":"vcOpenId0001","openkey":"vcOpenKey0001","uid":1,
      "muid":"vcMuid0001","userinfo":{"login_uid":"vcMuid0001","nick":"Demo Singer"}})";
  Json::Value base;
  ASSERT_TRUE(Json::Reader().parse(full, base));
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> change;
  } cases[] = {
      {"no openid", [](Json::Value& v) { v.removeMember("openid"); }},
      {"no openkey", [](Json::Value& v) { v.removeMember("openkey"); }},
      {"no uid", [](Json::Value& v) { v.removeMember("uid"); }},
      {"no muid", [](Json::Value& v) { v.removeMember("muid"); }},
      {"no userinfo", [](Json::Value& v) { v.removeMember("userinfo"); }},
      {"no login uid", [](Json::Value& v) { v["userinfo"].removeMember("login_uid"); }},
      {"uid not a number", [](Json::Value& v) { v["uid"] = "vcUser0001"; }},
      {"openkey a number", [](Json::Value& v) { v["openkey"] = 5; }},
      {"userinfo a text", [](Json::Value& v) { v["userinfo"] = "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value data = base;
    c.change(data);
    LogCapture log;
    EXPECT_TRUE(Send(Command("ScanLogin", Json::FastWriter().write(data))));
    EXPECT_TRUE(log.Has(L"CCantixAppScanLoginDlg::DealWebJsonInfo(), ScanLogin, parse exception", 4));
    EXPECT_TRUE(world_.toSelf.empty());
  }
  // Text that is no JSON at all is not answered.
  world_.callbacks.clear();
  EXPECT_FALSE(Send(R"({"cmd":{"value":"1074","subcmd":{"value":"ScanLogin","callback":"done","data":{)"));
  EXPECT_TRUE(world_.callbacks.empty());
  UserLoginInfo stored;
  status_->get_UserLoginInfo(&stored);
  EXPECT_TRUE(stored.strUid.IsEmpty());
  EXPECT_TRUE(stored.strOpenKey.IsEmpty());
  EXPECT_TRUE(world_.webKeyRequests.empty());
  // The full record still signs in.
  EXPECT_TRUE(Send(Command("ScanLogin", full)));
  EXPECT_EQ(world_.toSelf.size(), 1u);
  DeliverOwnPosts();
}

TEST_F(ScanLoginTest, AKickOffEmptiesTheLoginOnceAndSetsTheCookieFlag) {
  UserLoginInfo someone = songroad_test::DemoUser(1);
  status_->put_UserLoginInfo(someone);
  g_bNeedDefaultCookie = false;
  dlg_->HandleUserMsg(WM_ON_LOGIN_KICKOFF, 0, 0);
  UserLoginInfo stored;
  status_->get_UserLoginInfo(&stored);
  EXPECT_TRUE(stored.strUid.IsEmpty());
  EXPECT_TRUE(g_bNeedDefaultCookie.load());
  EXPECT_EQ(world_.boxes, std::vector<std::wstring>{L"提示|您已经在其他终端上登录了Vocora，请重新登录。"});
  EXPECT_EQ(world_.playerStops, 1);
  // While the window is closing the box stays the only one: a second kick-off is ignored.
  dlg_->SetClosing();
  dlg_->HandleUserMsg(WM_ON_LOGIN_KICKOFF, 0, 0);
  dlg_->HandleUserMsg(WM_ON_LOGIN_KICKOFF, 0, 0);
  EXPECT_EQ(world_.boxes.size(), 2u);
}

TEST_F(ScanLoginTest, CtrlDownCyclesTheEnvironments) {
  const int start = CCantixAppScanLoginCore::Environment();
  for (int i = 0; i < 3; ++i)
    dlg_->SwitchEnvironment();
  EXPECT_EQ(CCantixAppScanLoginCore::Environment(), start);
  ASSERT_EQ(world_.boxes.size(), 3u);
  if (start == 0) {
    EXPECT_EQ(world_.boxes, (std::vector<std::wstring>{L"提示|已切换到体验环境", L"提示|已切换到开发环境",
                                                       L"提示|已切换到正式环境"}));
    EXPECT_EQ(world_.environments, (std::vector<int>{1, 2, 0}));
  }
}

}  // namespace
