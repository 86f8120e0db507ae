// The network access login against the SDK stand-in: the one SDK object and its application record, pushes
// turned into window messages with their maps (one copy per listener), the login callbacks, the token update
// and the pushed configuration stored in the catalogue's Nimbo file.
#include <gtest/gtest.h>

#include <CantixCommon/Bce.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/IStatusMgrHost.h>
#include <NimboSDK/NimboTestHooks.h>
#include <upload/NIMBOLogin.h>

#include <win/text.h>

#include "SongRoadSupport.h"

namespace {

// One message as ListenerProc received it. The map is held by value because the posted one is
// freed in the same call that records it.
struct Notice {
  UINT msg;
  HWND to;
  NoticeMap map;
  WPARAM wParam = 0;
};
// A window procedure is a plain function with no access to the fixture, so it reports through
// these globals. They are filled while Pump dispatches and are cleared by SetUp; Take empties this
// one as well.
std::vector<Notice> g_notices;
std::vector<UINT> g_system;  // the system messages of the type values that reached a listener

LRESULT CALLBACK ListenerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // This test must come before the cast below: system messages, such as those sent during
  // CreateWindowExW, carry an lParam that is no NoticeMap, and freeing it would corrupt memory.
  if (msg < WM_USER) {
    // WM_CLOSE is 16, which is also a push type. A type posted by mistake as the message number
    // would therefore land here instead of in g_notices.
    if (msg == WM_CLOSE || msg == 19)
      g_system.push_back(msg);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  std::unique_ptr<NoticeMap> map(reinterpret_cast<NoticeMap*>(lParam));  // the receiver frees it
  // A null lParam is recorded as an empty map, so the tests can't tell the two apart.
  g_notices.push_back({msg, hwnd, map ? *map : NoticeMap(), wParam});
  return 0;
}

HWND Listener() {
  static const wchar_t* kClass = L"NimboLoginTest.Listener";
  WNDCLASSEXW existing{};
  // A class name can be registered only once, while each test makes two windows, so later calls
  // reuse the class.
  if (!GetClassInfoExW(nullptr, kClass, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ListenerProc;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
  }
  return CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

void Pump() {
  MSG msg;
  // Takes messages for any window of this thread and returns once the queue is empty. It does not
  // wait, so only what has already been posted is seen.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
}

// A push as the service sends it: texts and the "ret" number in the attribute container.
std::string Push(const std::vector<std::pair<std::string, std::string>>& texts, int ret = 0) {
  std::string out(4096, '\0');
  tarn::BceWriter w(out.data(), out.size());
  w.WriteHead(0, tarn::kBceMap);
  // The entry count precedes the entries and includes "ret": six texts give 7. Each key is written
  // with tag 0 and its value with tag 1.
  w.WriteInt(int32_t(texts.size() + 1), 0);
  for (auto& [k, v] : texts) {
    w.WriteString(k, 0);
    w.WriteString(v, 1);
  }
  w.WriteString("ret", 0);
  w.WriteInt(ret, 1);
  // Cuts the buffer to the bytes written, so the zero filling is not sent as part of the push.
  out.resize(w.position());
  return out;
}

class NimboLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notices.clear();
    g_system.clear();
    a_ = Listener();
    b_ = Listener();
    login_ = std::make_shared<NIMBOLogin>();
    // The order matters: the push test expects a_ to be served before b_.
    login_->m_listeners = {a_, b_};
    sdk_ = NIMBOLogin::GetSDK(0);
  }
  void TearDown() override {
    // Dispatches what is still queued while the windows exist, since ListenerProc is what frees
    // the maps. Destroying the windows first would leak them.
    Pump();
    login_.reset();
    DestroyWindow(a_);
    DestroyWindow(b_);
  }
  // Pumps, then swaps the record out, so each call returns only what arrived since the last one.
  std::vector<Notice> Take() {
    Pump();
    std::vector<Notice> out;
    out.swap(g_notices);
    return out;
  }
  HWND a_ = nullptr, b_ = nullptr;
  std::shared_ptr<NIMBOLogin> login_;
  NimboSDK* sdk_ = nullptr;
};

TEST_F(NimboLoginTest, OneSdkObjectMadeByTheFirstCallWithTheClientsRecord) {
  EXPECT_EQ(NIMBOLogin::GetSDK(2), sdk_);  // a later environment changes nothing
  nimbo_test::Seen seen = nimbo_test::What(*sdk_);
  EXPECT_TRUE(seen.initialised);
  EXPECT_EQ(seen.debugIp, "");
  EXPECT_EQ(seen.app.appId, 1000176u);
  EXPECT_EQ(seen.app.flag, 1);
  EXPECT_EQ(seen.app.module.str(), "driftbox");
  EXPECT_EQ(seen.app.version.str().rfind("Vocora_", 0), 0u);
  // "Vocora_" has 7 characters, so something must follow the prefix.
  EXPECT_GT(seen.app.version.length(), 7u);
  EXPECT_EQ(seen.app.qua.str().find("WIN"), std::string::npos);
  EXPECT_EQ(seen.app.build.str(), "BLD");
}

TEST_F(NimboLoginTest, PushesBecomeMessagesByTheirLinksAction) {
  // The SDK object is shared by the tests of the process, so its count may not start at 0 and only
  // the difference is checked.
  const int before = nimbo_test::What(*sdk_).registerCount;
  login_->loginSucceed({});  // kind 1: registers for pushes and posts nothing
  EXPECT_EQ(nimbo_test::What(*sdk_).registerCount, before + 1);
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(nimbo_test::AnswerRegister(*sdk_, 0));

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> texts;
    int ret;
    UINT msg;  // 0: nothing posted
    NoticeMap map;
  };
  // Of these five texts only "msg" turns up in the expected maps. The other entries come from the
  // link's query: "action=forceexit&x=1" adds action and x.
  auto base = [](const char* type, const char* url) {
    std::vector<std::pair<std::string, std::string>> t = {
        {"msg", "hello"}, {"date", "2026"}, {"report_id", "r"}, {"click_id", "c"}, {"type", type}};
    if (url)
      t.push_back({"pc_url", url});
    return t;
  };
  // The action is matched without regard to case but passed on as sent: NEEDRELOGIN gives 10101
  // and stays in capitals in the map. An empty link has its own message, 10109, distinct from a
  // link with no known action.
  const Case cases[] = {
      {"force exit", base("16", "zlkaro://vocora.norvane?action=forceexit&x=1"), 0, 10107,
       {{L"msg", L"hello"}, {L"action", L"forceexit"}, {L"x", L"1"}}},
      {"upload the logs", base("16", "zlkaro://vocora.norvane?action=uploadlog"), 0, 10106,
       {{L"msg", L"hello"}, {L"action", L"uploadlog"}}},
      {"re-login in upper case", base("16", "zlkaro://vocora.norvane?action=NEEDRELOGIN"), 0, 10101,
       {{L"msg", L"hello"}, {L"action", L"NEEDRELOGIN"}}},
      {"an empty link", base("16", ""), 0, 10109, {{L"msg", L"hello"}}},
      {"a link without an action", base("16", "zlkaro://vocora.norvane?page=2"), 0, NIMBOLogin::kMsgTypedNotice,
       {{L"msg", L"hello"}, {L"page", L"2"}}},
      {"a link of an unknown action", base("16", "zlkaro://vocora.norvane?action=close"), 0,
       NIMBOLogin::kMsgTypedNotice, {{L"msg", L"hello"}, {L"action", L"close"}}},
      {"another type", base("15", "zlkaro://vocora.norvane?action=forceexit"), 0, 0, {}},
      {"a failed analysis", base("16", "zlkaro://vocora.norvane?action=forceexit"), 1, 0, {}},
      {"a missing attribute", {{"msg", "m"}, {"type", "16"}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Delivery must succeed in every case, including those that post nothing, so an empty result
    // means the login dropped the push.
    ASSERT_TRUE(nimbo_test::DeliverPush(*sdk_, "push", Push(c.texts, c.ret)));
    std::vector<Notice> got = Take();
    if (c.msg == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // One message per listener; the assert also guards the indexing below.
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].msg, c.msg);
      EXPECT_EQ(got[i].map, c.map);
      EXPECT_EQ(got[i].wParam, WPARAM(c.msg == NIMBOLogin::kMsgTypedNotice ? 16 : 0)) << "the type travels along";
    }
    EXPECT_EQ(got[0].to, a_);  // in list order
    EXPECT_EQ(got[1].to, b_);
  }
  EXPECT_TRUE(g_system.empty()) << "a notice never closes a listener";
}

// The failure callbacks always carry a known action; a notice of theirs without one, or with no data at all, goes
// as the typed notice too.
TEST_F(NimboLoginTest, ANoticeWithoutAKnownActionIsATypedNoticeWhateverItsType) {
  login_->NotifyListeners(19, {{L"pc_url", L"zlkaro://vocora.norvane?page=2"}});
  login_->NotifyListeners(16, {});
  std::vector<Notice> got = Take();
  ASSERT_EQ(got.size(), 4u);
  // Two notices to two listeners give four entries: 0 and 1 belong to type 19, 2 and 3 to type 16.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].msg, NIMBOLogin::kMsgTypedNotice);
    EXPECT_EQ(got[i].wParam, WPARAM(i < 2 ? 19 : 16));
  }
  EXPECT_EQ(got[0].map, (NoticeMap{{L"page", L"2"}}));
  EXPECT_TRUE(got[2].map.empty());
  EXPECT_TRUE(g_system.empty());
}

TEST_F(NimboLoginTest, LoginCallbacksOfTheMessagingProductAndTheTokenUpdate) {
  // With kind 2 the login's result is posted to the listeners, its numbered tokens renamed: 14
  // becomes chatterlyOpenID, 39 chatterlyAccessToken.
  login_->m_loginKind = 2;
  login_->loginSucceed({{14, "open"}, {15, "refresh"}, {39, "access"}, {3, "user"}});
  std::vector<Notice> got = Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg, 10108u);
  EXPECT_EQ(got[0].map, (NoticeMap{{L"chatterlyOpenID", L"open"},
                                   {L"chatterlyRefreshToken", L"refresh"},
                                   {L"chatterlyAccessToken", L"access"},
                                   {L"chatterlyUserID", L"user"}}));
  login_->loginFail({1, 2, 3});
  got = Take();
  ASSERT_EQ(got.size(), 2u);
  // Failure uses the same message as success; a receiver tells them apart by the "loginfail"
  // action.
  EXPECT_EQ(got[0].msg, 10108u);
  EXPECT_EQ(got[0].map.at(L"action"), L"loginfail");
  login_->needReLogin();
  got = Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg, 10101u);
  login_->m_loginKind = 1;
  login_->loginFail({1, 2, 3});
  EXPECT_TRUE(Take().empty());

  IStatusMgrHost* status = songroad_test::LogIn(songroad_test::DemoUser(1));
  ASSERT_NE(status, nullptr);
  // Cleared first, so that finding it true afterwards proves the token update set it.
  g_bNeedDefaultCookie = false;
  login_->accessTokenUpdated("new-token");
  UserLoginInfo info;
  status->get_UserLoginInfo(&info);
  EXPECT_EQ(info.strOpenKey, L"new-token");
  EXPECT_TRUE(g_bNeedDefaultCookie.load());
}

TEST_F(NimboLoginTest, APushedConfigurationIsKeptAndWrittenToTheNimboFile) {
  IStatusMgrHost* status = songroad_test::LogIn(songroad_test::DemoUser(1));
  ASSERT_NE(status, nullptr);
  NimboConfig config = {{"Upload", {{"BackupIp0", "10.1.1.1"}}}, {"PcConfig", {{"frequency", "2"}}}};
  login_->didGetConfigDataSuccess(config);
  // The same configuration is checked in three places: the login's own copy, the stored data read
  // back through the catalogue, and the map the status host returns.
  EXPECT_EQ(login_->config(), config);
  StatusConfigMap stored;
  CantixDataMgr::GetInstance()->Helper().LoadNimboConfigData(stored);
  EXPECT_EQ(stored["Upload"]["BackupIp0"], "10.1.1.1");
  EXPECT_EQ(stored["PcConfig"]["frequency"], "2");
  StatusConfigMap merged;
  status->get_ConfigMap(&merged);
  EXPECT_EQ(merged["Upload"]["BackupIp0"], "10.1.1.1");
  status->put_ConfigMap({});
}

}  // namespace
