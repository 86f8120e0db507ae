// The main window's logic over fake frames and windows: page commands from its own tab pages, their answers and
// callbacks, the user messages, the login cookies, the web key's renewal on a fake clock, page recovery and the
// live-room kick retry's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/StrConv.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixStartup.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/ProtocolRecords.h>
#include <win/file.h>
#include <win/sync.h>
#include <win/text.h>

#include <LiveShow/CXAVSDKWrapper.h>
#include <windows/CantixDlgCore.h>
#include "CantixInterface_Common.h"
#include "LogCapture.h"
#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace {

// The record shared by the fakes and the test bodies. FakeServices and each FakeFrame write
// through a raw pointer to it, so it has to outlive the core that owns them. Its fields are of two
// kinds: logs of what the core asked for, which tests clear before the act they check, and
// prepared answers (tick, boxAnswer, recordingBusy and the like) that a test sets before that act.
struct World {
  std::vector<std::pair<int, std::wstring>> callbacks;  // identifier, "callback|answer"
  std::vector<std::wstring> boxes;                      // "caption|text"
  std::vector<UINT> posted, postedToLogin;
  std::vector<std::wstring> reports;
  std::map<std::wstring, std::wstring> cookies;
  std::vector<std::wstring> refusedCookies;
  std::vector<UINT> armed, killed;
  std::vector<std::wstring> webKeyRequests, kickRetries;
  std::vector<std::wstring> songsStarted, opened;
  std::vector<int> tallo;
  std::vector<std::wstring> frameLog;
  // TickCount() hands this out unchanged, so time stands still until a test assigns a new value.
  // The renewal cases depend on that: they set the fetch tick and this one and know the elapsed
  // milliseconds exactly.
  DWORD tick = 100000;
  bool anchorOpen = false, recordingBusy = false;
  // One counter for the frames of the whole world, so a frame made anew for the same tab gets a
  // different identifier; the crash test needs that to tell a dead page from its successor. It
  // starts at 1, which leaves 0 free for Send() to mean "the current page's id".
  int nextId = 1;
  // -1 means that no quit was asked for. It has to differ from 0, because 0 is the very code the
  // exit timer posts.
  int quit = -1;
  int financeRequests = 0;
  int exitPaths = 0;
  // One list for many different services, so that comparing it with an expected vector also checks
  // the order between windows, reports and helper steps. A service that starts to write here
  // changes the expected lists of the login, idle and click tests.
  std::vector<std::wstring> passes;
  int updateType = 0;
  // The tests use two values: 7 while the login is still to come and 9 once the main window has
  // been entered. Requests from the command line and from browser links are held back at 7 and
  // served at 9.
  int windowType = 7;
  std::vector<std::wstring> portraits;
  // What the next message boxes return: 1 is the OK answer and 2 the closed or cancelled one, as
  // the update, work detail and environment tables use them. It stays in force until a test sets
  // another value, so a table with boxes sets it per row.
  unsigned boxAnswer = 1;
  bool configStore = true;
  std::vector<std::pair<std::wstring, int>> bundles, uploads;  // zip, stuck
  std::vector<int> hovered;                                    // hover images shown
  // Publishing: an output runs, the settings' answer and what was written in them, what ran.
  bool outputBusy = false, publishConfirmed = true;
  std::wstring publishText = L"new words";
  std::vector<std::wstring> publishing;  // "settings <mid>", "output <pid> <description>", "share <share id>"
  std::vector<std::wstring> workPage;    // the work page stopped, hidden
  std::wstring newWork;
  int hoverHides = 0;
};

// Each call becomes one line "<tab>:<what>" in the world's frameLog, which keeps the order of
// calls across tabs. Show(false) on tab 0 gives "0:show 0" and Show(true) gives "0:show 5", the
// numbers of SW_HIDE and SW_SHOW. Tests match the start of such a line when the address behind
// "open" is of no interest.
class FakeFrame : public IPageFrameSeam {
 public:
  FakeFrame(World* world, int tab) : world_(world), tab_(tab), id_(world->nextId++) {}
  int GetIdentifier() const override { return id_; }
  void OpenUrl(const CString& url) override { Log(L"open " + std::wstring(url.GetString())); }
  void ExecJScript(const CString& f, const CString& a) override {
    Log(L"js " + std::wstring(f.GetString()) + L" " + a.GetString());
  }
  void CallBack(const CString& c, const CString& a) override {
    Log(L"callback " + std::wstring(c.GetString()) + L" " + a.GetString());
  }
  void Show(bool shown) override { Log(shown ? L"show 5" : L"show 0"); }
  void Destroy() override { Log(L"destroy"); }

 private:
  void Log(const std::wstring& what) { world_->frameLog.push_back(std::to_wstring(tab_) + L":" + what); }
  World* world_;
  int tab_;
  int id_;
};

// Stands in for the windows, timers and network behind the core, while the data manager and the
// login status stay the real ones. Calls are written down or counted, and queries return what the
// test put into World. Nothing posted, armed or requested here comes back by itself: the test
// plays the reply by calling HandleUserMsg or OnTimer.
class FakeServices : public CCantixDlgCore::Services {
 public:
  explicit FakeServices(World* w) : w_(w) {}
  std::unique_ptr<IPageFrameSeam> CreateTabFrame(int tab) override { return std::make_unique<FakeFrame>(w_, tab); }
  // The name and the answer are joined with "|", so "cb|" means that the callback ran with an
  // empty argument. That is a different result from no entry at all, and the command tests tell
  // the two apart.
  void CallPageCallback(int id, const CString& cb, const CString& answer) override {
    w_->callbacks.push_back({id, std::wstring(cb.GetString()) + L"|" + answer.GetString()});
  }
  // A name listed in refusedCookies fails and leaves the cookie map as it was. This is how a test
  // lets the core meet a cookie that could not be set.
  bool SetCookie(const CString& name, const CString& value) override {
    for (const auto& refused : w_->refusedCookies)
      if (refused == name.GetString())
        return false;
    w_->cookies[name.GetString()] = value.GetString();
    return true;
  }
  // Returns at once instead of waiting for a user. The log entry puts the caption before the text
  // although the parameters come the other way round; expected strings have to follow the log's
  // order.
  unsigned MessageBox(const CString& text, const CString& caption, unsigned, const CString&) override {
    w_->boxes.push_back(std::wstring(caption.GetString()) + L"|" + text.GetString());
    return w_->boxAnswer;
  }
  // The message is noted but not delivered, and its two parameters are dropped. A test that wants
  // the follow-up handled has to pass the same message to HandleUserMsg itself.
  void PostToSelf(UINT msg, WPARAM, LPARAM) override { w_->posted.push_back(msg); }
  void PostToLoginWindow(UINT msg) override { w_->postedToLogin.push_back(msg); }
  void ReportAction(const CString& t, const CString& a, const CString& s) override {
    w_->reports.push_back(std::wstring(t.GetString()) + L"," + a.GetString() + L"," + s.GetString());
  }
  void AddTalloReport(int command, int) override { w_->tallo.push_back(command); }
  // Notes the id and reports success, but no timer runs; its expiry is a test's call of OnTimer
  // with that id. The period and the text argument are not kept, so these tests say nothing about
  // them.
  bool ArmTimer(UINT id, UINT, const wchar_t*) override {
    w_->armed.push_back(id);
    return true;
  }
  void KillTimer(UINT id) override { w_->killed.push_back(id); }
  DWORD TickCount() override { return w_->tick; }
  void RequestWebKey(const CString& muid, const CString&, const CString&) override {
    w_->webKeyRequests.push_back(muid.GetString());
  }
  void SendKickRetry(const CString& muid, const CString&) override { w_->kickRetries.push_back(muid.GetString()); }
  void RequestUserFinance() override { ++w_->financeRequests; }
  bool StartSongInRecordDialog(const SongResourceData& song) override {
    w_->songsStarted.push_back(std::wstring(song.Mid.GetString()) + L"|" + song.Name.GetString());
    return true;
  }
  bool IsRecordDialogBusy() override { return w_->recordingBusy; }
  bool IsQuartzInstallOK() override { return true; }
  bool IsAnchorWindowOpen() override { return w_->anchorOpen; }
  void OpenFileInExplorer(const CString& path) override { w_->opened.push_back(path.GetString()); }
  void ExitPath() override { ++w_->exitPaths; }
  void ShowMainWindow(int state) override { w_->passes.push_back(L"show " + std::to_wstring(state)); }
  void ShowMainMenu() override { w_->passes.push_back(L"main menu"); }
  void ShowUserPanel(const CString& nick, const CString& icon) override {
    w_->passes.push_back(L"panel " + std::wstring(nick.GetString()) + L" " + icon.GetString());
  }
  void DownloadPortrait(const CString& url, const CString& path) override {
    w_->portraits.push_back(std::wstring(url.GetString()) + L" -> " + path.GetString());
  }
  void SendServerConf() override { w_->passes.push_back(L"server conf"); }
  int CurrentWindowType() override { return w_->windowType; }
  void SetCurrentWindowType(int type) override { w_->windowType = type; }
  void ShowFeedBack() override { w_->passes.push_back(L"feedback"); }
  void ShowPayWnd() override { w_->passes.push_back(L"pay"); }
  void ShowBigOutput() override { w_->passes.push_back(L"work page"); }
  void CreateTheMainMenu() override { w_->passes.push_back(L"menu"); }
  void ClearConfigCookie() override { w_->passes.push_back(L"clear config cookie"); }
  void StartHelperWindows() override { w_->passes.push_back(L"helper windows"); }
  void SendUpdateCheck() override { w_->passes.push_back(L"update check"); }
  int UpdateType() override { return w_->updateType; }
  void CallAppUpgrade(int type) override { w_->passes.push_back(L"upgrade " + std::to_wstring(type)); }
  void StartCacheCleaning() override { w_->passes.push_back(L"cache cleaning"); }
  void PostQuit(int code) override { w_->quit = code; }
  void HideLoginWindow() override { w_->passes.push_back(L"hide login"); }
  void ShowLoginAgain() override { w_->passes.push_back(L"login again"); }
  void SetCrashUser(const CString& uid) override { w_->passes.push_back(L"crash user " + std::wstring(uid)); }
  bool StoreLastLoginUid(const CString& uid) override {
    w_->passes.push_back(L"last login " + std::wstring(uid));
    return w_->configStore;
  }
  void ReportLoginWebFinished() override { w_->passes.push_back(L"web finished"); }
  void ShowStartLiveShowButton(bool shown) override {
    w_->passes.push_back(shown ? L"live button" : L"no live button");
  }
  void ScheduleEnvironmentCheck() override { w_->passes.push_back(L"environment check"); }
  void BringLoginManagerForward() override { w_->passes.push_back(L"login manager forward"); }
  void ShowMainMenuAtCursor() override { w_->passes.push_back(L"menu at cursor"); }
  void EnsureReportPage() override { w_->passes.push_back(L"report page"); }
  // The worker's jobs run at once, on the test's thread.
  void PostToWorker(std::function<void()> job) override { job(); }
  // The sink captures the world pointer by value and not the services object, so it depends on the
  // World alone. As the worker's jobs run at once here, bundles is already filled when the
  // HandleUserMsg that asked for the logs returns.
  LogBundleSink LogBundleTarget() override {
    return [w = w_](const CString& zip, int stuck) { w->bundles.push_back({zip.GetString(), stuck}); };
  }
  void UploadLogBundle(const CString& zip, int stuck) override { w_->uploads.push_back({zip.GetString(), stuck}); }
  void ShowAvatar(const CString& path) override { w_->passes.push_back(L"avatar " + std::wstring(path)); }
  void BringClientForward() override { w_->passes.push_back(L"client forward"); }
  CString NewWorkPid() override { return w_->newWork.c_str(); }
  void ShowLocalOutput(const CString& pid, const CString&, int detail) override {
    w_->passes.push_back(L"local work " + std::wstring(pid) + L" " + std::to_wstring(detail));
  }
  void ShowOnlineWork(const CString& shareId, int detail) override {
    w_->passes.push_back(L"online work " + std::wstring(shareId) + L" " + std::to_wstring(detail));
  }
  void StopWorkPage() override { w_->workPage.push_back(L"stopped"); }
  void HideWorkPage() override { w_->workPage.push_back(L"hidden"); }
  bool IsOutputBusy() override { return w_->outputBusy; }
  // The description is written even when the answer is "not confirmed". That is deliberate input
  // for the publishing table: in its unconfirmed row the core is handed "new words" and still has
  // to leave the work's description at "old".
  bool RunPublishSettings(const CString& mid, CString* description) override {
    w_->publishing.push_back(L"settings " + std::wstring(mid));
    *description = w_->publishText.c_str();
    return w_->publishConfirmed;
  }
  void RunPublishOutput(const CString& pid, const CString& description) override {
    w_->publishing.push_back(L"output " + std::wstring(pid) + L" " + std::wstring(description));
  }
  void ShowShareWindow(const OutputInfo& work) override {
    w_->publishing.push_back(L"share " + std::wstring(work.strShareId));
  }
  // The lit tab is noted by number, while the hidden ones are only counted, because the hover test
  // checks how many images were put out and not which.
  void ShowNavigatorHover(int tab, bool shown) override {
    if (shown)
      w_->hovered.push_back(tab);
    else
      ++w_->hoverHides;
  }

 private:
  World* w_;
};

// Runs the real core over FakeServices. The data manager is a process-wide singleton, so songs and
// works of an earlier test would still be there; SetUp empties the user's lists, and tests that
// write files remove them again themselves.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the login is stored first, since the first page load reads its cookies
    // from it, and the cookie flag is raised before SwitchTab, so that this load sets the default
    // cookies. The frame made by SwitchTab then supplies the identifier that page commands have to
    // carry.
    login_ = songroad_test::DemoUser(1);
    // The ampersand and the quotation marks are there for the escaping checks: the page's answer
    // has to carry them as entities, while the user panel gets the plain text.
    login_.strNick = L"Tom & \"Jerry\"";
    // The value of "ts" ends up in the avatar's file name, here 1700, and the "/100" before the
    // query is the picture size that the login test sees replaced by 640 for the big portrait.
    login_.strHead = L"http://img.test/head/100?ts=1700&x=1";
    status_ = songroad_test::LogIn(login_);
    ASSERT_NE(status_, nullptr);
    CantixDataMgr* data = CantixDataMgr::GetInstance();
    data->CurrentUser().setMids.clear();
    data->CurrentUser().listOutputs.clear();
    g_bNeedDefaultCookie = true;
    dlg_ = std::make_unique<CCantixDlgCore>(std::make_unique<FakeServices>(&world_));
    dlg_->SwitchTab(0, FALSE, L"");
    ASSERT_NE(dlg_->TabFrame(0), nullptr);
    pageId_ = dlg_->TabFrame(0)->GetIdentifier();
  }

  // A page command from the page of tab 0; returns what the bridge answered.
  BOOL Send(const std::string& json, int id = 0) {
    // An id of 0 stands for the page of tab 0; other values, -1 included, go through as they are.
    // The JSON is converted from UTF-8 to the wide text that the event carries.
    HBHostXmlCmd cmd{id ? id : pageId_, CString(melodex::Utf8ToCString(json.c_str()))};
    return dlg_->OnHBHostEvent(HBEVT_FAKE_ASYNC_CMD, &cmd);
  }
  static std::string Command(const std::string& name,
                             const std::string& data = "{}",
                             const std::string& callback = "cb",
                             const std::string& family = "1074") {
    // The parts are put together as plain text without escaping. `data` must therefore be a
    // complete JSON value of its own, and the name, callback and family must not contain quotation
    // marks. Family "1074" is the one the window answers; "1075" is used to show a refusal.
    return R"({"cmd":{"value":")" + family + R"(","version":"1","subcmd":{"value":")" + name + R"(","callback":")" +
           callback + R"(","data":)" + data + "}}}";
  }
  // "(none)" marks that no callback was called at all; an empty answer still shows as "cb|". The
  // value is the last one since the list was cleared, so loops clear it before each command.
  std::wstring LastAnswer() const { return world_.callbacks.empty() ? L"(none)" : world_.callbacks.back().second; }
  // A song counts as ordered when its mid is in the user's set and its record is in the catalogue,
  // so both are filled. The stamp and the name are then written into the record the manager holds,
  // so the test's values stand there whatever AddResData made of them. The stamp reads
  // year_month_day_hour_minute_second, and the order list sorts by it.
  void AddSong(const wchar_t* mid, const wchar_t* name, const wchar_t* stamp) {
    CantixDataMgr* data = CantixDataMgr::GetInstance();
    SongResourceData song;
    song.Mid = mid;
    song.Name = name;
    data->CurrentUser().setMids.insert(song.Mid);
    data->Helper().AddResData(song);
    data->GetResourceDataByIndex(song.Mid)->CreateTime = stamp;
    data->GetResourceDataByIndex(song.Mid)->Name = name;
  }

  UserLoginInfo login_;
  IStatusMgrHost* status_ = nullptr;
  World world_;
  // Declared after world_ on purpose: members are destroyed in reverse order, so the core and the
  // fakes it owns go before the World they write to.
  std::unique_ptr<CCantixDlgCore> dlg_;
  int pageId_ = 0;
};

// Two kinds of failure are kept apart here. A wrong family, broken JSON or JSON that is not an
// object is not handled, returns FALSE and calls nothing back. An unknown, empty or wrongly cased
// name in the right family is handled and calls the callback with an empty argument, so the page
// does not wait for an answer that will not come.
TEST_F(MainWindowTest, CommandsOfItsOwnPagesAreAnsweredThroughTheNamedCallback) {
  struct Case {
    std::string json;
    BOOL handled;
    std::wstring answer;  // "(none)" when no callback is called
  };
  // The nickname is escaped, "&" to "&amp;" and the quotation marks to "&quot;", but the
  // portrait's address keeps its raw "&" so that it still works as an address.
  const std::wstring userAnswer =
      L"cb|{\"code\":0, \"message\":\"OK\", \"data\":{\"shareUid\":\"vcMuid0001\", \"nickName\":\"Tom &amp; "
      L"&quot;Jerry&quot;\", \"headPortrait\":\"http://img.test/head/100?ts=1700&x=1\"}}";
  const Case cases[] = {
      {Command("GetUserInfo"), TRUE, userAnswer},
      {Command("GetUserInfo", "{}", "cb", "1075"), FALSE, L"(none)"},
      {Command("getuserinfo"), TRUE, L"cb|"},    // names are compared case-sensitively
      {Command("NoSuchCommand"), TRUE, L"cb|"},  // runs nothing, empty argument
      {Command(""), TRUE, L"cb|"},
      {Command("CallLoginWindow"), TRUE, L"cb|"},
      {R"({"cmd":{"value":"1074",)", FALSE, L"(none)"},  // malformed
      {"[1,2]", FALSE, L"(none)"},
  };
  for (const Case& c : cases) {
    world_.callbacks.clear();
    EXPECT_EQ(Send(c.json), c.handled) << c.json;
    EXPECT_EQ(LastAnswer(), c.answer) << c.json;
    if (!world_.callbacks.empty()) {
      EXPECT_EQ(world_.callbacks.back().first, pageId_);
    }
  }
}

TEST_F(MainWindowTest, ForeignPagesMissingCallbacksAndReportsGetNoAnswer) {
  LogCapture log;
  // An id that belongs to none of the window's frames is refused, and the log shows no trace of
  // the command being worked on. An id of -1 is refused too, but with an error that names the id
  // and a second line that shows the command.
  EXPECT_FALSE(Send(Command("GetUserInfo"), pageId_ + 50));  // another window's frame
  EXPECT_FALSE(log.HasPart(L"DealWebXmlInfo"));
  EXPECT_FALSE(Send(Command("GetUserInfo"), -1));
  EXPECT_TRUE(log.Has(L"CCantixDlg::DealWebFakeAsyncXmlInfo(), xmlCmd is wrong, nIdentifier = -1", 4));
  EXPECT_TRUE(log.HasPart(L"CCantixDlg::DealWebFakeAsyncXmlInfo(), xmlCmd is wrong, strXmlCmd = "));
  // With an empty callback name the command still counts as handled; the missing callback is
  // logged and nothing is called.
  EXPECT_TRUE(Send(Command("GetUserInfo", "{}", "")));
  EXPECT_TRUE(log.Has(L"Web Doesnot give callback!", 4));

  // A report returns FALSE even when it goes out, as there is nothing to answer. The first one
  // becomes "301,278,267"; the second lacks its "two" and is dropped whole, so the list below
  // holds a single entry.
  EXPECT_FALSE(Send(Command("clientReport", R"({"one":"301","two":"278","three":"267"})")));
  EXPECT_FALSE(Send(Command("clientReport", R"({"one":"301","two":"","three":"267"})")));
  EXPECT_TRUE(world_.callbacks.empty());
  EXPECT_EQ(world_.reports, std::vector<std::wstring>{L"301,278,267"});
}

TEST_F(MainWindowTest, AnswersLoseTheirLineBreaks) {
  AddSong(L"000mid01", L"line\r\nbreak", L"2026_1_1_0_0_0");
  // The escape turns the break into "<br/>"; a break the escape leaves in the answer is removed by the bridge.
  ASSERT_TRUE(Send(Command("GetOrderList", R"({"start":0,"num":5})")));
  EXPECT_EQ(LastAnswer().find(L"\r\n"), std::wstring::npos);
  EXPECT_NE(LastAnswer().find(L"\"songname\":\"line<br/>break\""), std::wstring::npos) << LastAnswer();
}

TEST_F(MainWindowTest, OrderedSongsArePagedNewestFirstAndEscaped) {
  // Song 00 gets day 1 and song 11 gets day 12. Compared as text, day 12 would sort behind day 9,
  // so the expected order of mids also shows that the stamp is compared by its numbers.
  for (int i = 0; i < 12; ++i) {
    wchar_t mid[16], stamp[32];
    swprintf(mid, 16, L"000mid%02d", i);
    swprintf(stamp, 32, L"2026_1_%d_0_0_0", i + 1);  // day 12 is the newest
    AddSong(mid, i == 0 ? L"Rock & Roll" : L"song", stamp);
  }
  struct Case {
    int start, num;
    std::wstring count;
    std::vector<std::wstring> mids;
  };
  // With twelve songs, newest first, positions 10 and 11 hold songs 01 and 00, so a request for
  // five from 10 yields two. A start at the end of the list gives an empty list and not an error,
  // and a negative start counts as 0, so -3 yields the newest song. "totalcount" stays 12
  // throughout.
  const Case cases[] = {
      {10, 5, L"\"count\":2", {L"000mid01", L"000mid00"}},
      {0, 2, L"\"count\":2", {L"000mid11", L"000mid10"}},
      {12, 10, L"\"count\":0", {}},
      {-3, 1, L"\"count\":1", {L"000mid11"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Send(
        Command("GetOrderList", "{\"start\":" + std::to_string(c.start) + ",\"num\":" + std::to_string(c.num) + "}")));
    const std::wstring a = LastAnswer();
    EXPECT_NE(a.find(L"\"totalcount\":12, " + c.count), std::wstring::npos) << a;
    size_t at = 0;
    for (const std::wstring& mid : c.mids) {
      // The search goes on from the previous hit and not from the start, so the mids have to
      // appear in the order listed; a mid that came earlier in the answer would not be found.
      at = a.find(L"\"mid\":\"" + mid + L"\"", at);
      EXPECT_NE(at, std::wstring::npos) << mid << " in " << a;
    }
    if (c.mids.empty()) {
      EXPECT_NE(a.find(L"\"OrderList\":[]"), std::wstring::npos) << a;
    }
  }
  ASSERT_TRUE(Send(Command("GetOrderList", R"({"start":11,"num":1})")));
  EXPECT_NE(LastAnswer().find(L"\"songname\":\"Rock &amp; Roll\""), std::wstring::npos) << LastAnswer();
}

// The page sends the name HTML-escaped. "AC&amp;DC: Back/In" is first unescaped to "AC&DC:
// Back/In" and then loses the colon and the slash, which gives "AC&DC BackIn". The numbers arrive
// as text: "12" becomes 12, and "x", which is no number, becomes 0. The singer loses its leading
// blanks.
TEST_F(MainWindowTest, StartCantixStoresThePlainNameAndOpensTheRecordDialog) {
  ASSERT_TRUE(Send(Command(
      "StartCantix",
      R"({"mid":"000vcDemo0001A","songname":"AC&amp;DC: Back/In","singername":"  Band","lSongMask":"12","iHasCp":"x"})")));
  EXPECT_EQ(world_.songsStarted, std::vector<std::wstring>{L"000vcDemo0001A|AC&DC BackIn"});
  EXPECT_EQ(LastAnswer(), L"cb|{\"code\":0, \"message\":\"OK\", \"data\":{}}");
  EXPECT_EQ(world_.reports, std::vector<std::wstring>{L"311,113,117"});
  SongResourceData* song = CantixDataMgr::GetInstance()->GetResourceDataByIndex(L"000vcDemo0001A");
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->SongMask, 12u);
  EXPECT_EQ(song->HasCP, 0);
  EXPECT_EQ(song->SingerName, L"Band");

  // While the anchor window is open the song is refused: a box, no answer (the callback gets an empty one).
  world_.anchorOpen = true;
  world_.songsStarted.clear();
  ASSERT_TRUE(Send(Command("StartCantix", R"({"mid":"000vcDemo0002A"})")));
  EXPECT_TRUE(world_.songsStarted.empty());
  EXPECT_EQ(LastAnswer(), L"cb|");
  EXPECT_EQ(world_.boxes.back(), L"提示|您正在直播，请关闭直播窗口后录歌");
  // The refusal comes before the song is entered in the user's list, so a refused song does not
  // turn up later among the ordered ones.
  EXPECT_EQ(CantixDataMgr::GetInstance()->CurrentUser().setMids.count(L"000vcDemo0002A"), 0u);
}

TEST_F(MainWindowTest, LiveRoomCommandsTakeTheirFailurePath) {
  // The room id is the user's own muid in capitals, and the command is still taken as a request to
  // watch one's own broadcast: the comparison ignores case.
  ASSERT_TRUE(Send(Command("JoinLiveShowRoom", R"({"room_id":"VCMUID0001","from_id":"1"})")));
  EXPECT_EQ(world_.boxes.back(), L"提示|您正在直播，不能同时观看直播。");
  world_.boxes.clear();
  LogCapture log;
  // The audience window is not in this build: nothing opens, the page gets its empty answer.
  ASSERT_TRUE(Send(Command("JoinLiveShowRoom", R"({"room_id":"room42","from_id":"1"})")));
  EXPECT_TRUE(world_.boxes.empty());
  EXPECT_TRUE(log.HasPart(L"no audience window for room42"));
  EXPECT_EQ(LastAnswer(), L"cb|");
  ASSERT_TRUE(Send(Command("StartLiveShow")));
  EXPECT_EQ(world_.boxes.back(), L"提示|当前版本已停止支持直播功能，请到官网下载\"Vocora主播版\"哦~");
}

TEST_F(MainWindowTest, NoticesArePostedToTheirWindows) {
  ASSERT_TRUE(Send(Command("RefreshFinanceInfo")));
  ASSERT_TRUE(Send(Command("loginExpired")));
  // The notice about finances goes to the window itself and the expired login to the login window.
  // As the fake delivers nothing, the test passes 22842 on by hand and sees exactly one finance
  // request come of it.
  EXPECT_EQ(world_.posted, std::vector<UINT>{22842});
  EXPECT_EQ(world_.postedToLogin, std::vector<UINT>{10101});
  EXPECT_EQ(dlg_->HandleUserMsg(22842, 0, 0), S_OK);
  EXPECT_EQ(world_.financeRequests, 1);
}

TEST_F(MainWindowTest, LocateSwitchesTabsAndTellsThePage) {
  // The tab is switched without a reload, and the page then learns its number through the script
  // call TabLocate. With a tab of -1 and an address the request goes to tab 100 instead, the
  // personal page, which opens the address given.
  ASSERT_TRUE(Send(Command("Locate", R"({"tab":5,"update":0})")));
  EXPECT_EQ(dlg_->CurrentTab(), 5);
  ASSERT_NE(dlg_->TabFrame(5), nullptr);
  EXPECT_EQ(world_.frameLog.back(), L"5:js TabLocate {\"code\":0, \"message\":\"OK\", \"data\":{\"TabID\":5}}");
  // The same tab without reload changes nothing.
  const size_t seen = world_.frameLog.size();
  dlg_->SwitchTab(5, FALSE, L"");
  EXPECT_EQ(world_.frameLog.size(), seen);
  ASSERT_TRUE(Send(Command("Locate", R"({"tab":-1,"update":1,"url":"http://www.test/personal.html"})")));
  EXPECT_EQ(dlg_->CurrentTab(), 100);
  EXPECT_EQ(world_.frameLog.back().rfind(L"100:open http://www.test/personal.html", 0), 0u);
}

TEST_F(MainWindowTest, DefaultCookiesAreSetOnceUntilAFlagAsksAgain) {
  // SetUp's first page load set them.
  EXPECT_FALSE(g_bNeedDefaultCookie.load());
  EXPECT_EQ(world_.cookies[L"openkey"], L"vcWebKey0001");
  EXPECT_EQ(world_.cookies[L"opentype"], L"0");
  // Asked with count() and not with [], because [] on a map would insert an empty "uid" and the
  // size check below would find eight cookies in place of seven.
  EXPECT_EQ(world_.cookies.count(L"uid"), 0u);  // the default set has no "uid"
  EXPECT_EQ(world_.cookies.size(), 7u);

  // A refused cookie keeps the flag set.
  g_bNeedDefaultCookie = true;
  world_.refusedCookies = {L"muid"};
  dlg_->SetDefaultCookie(L"");
  EXPECT_TRUE(g_bNeedDefaultCookie.load());
  world_.refusedCookies.clear();
  dlg_->SetWebCookie();
  EXPECT_EQ(world_.cookies[L"uid"], L"vcUser0001");
  EXPECT_EQ(world_.cookies.size(), 8u);
}

// The interval is in seconds and the tick in milliseconds: 3600 is 60 minutes, so 61 minutes and
// exactly 60 ask for a new key and 59 do not. An expiry of 0 asks at once. In the last row the
// fetch tick is 0 and the clock stands at 5000, five seconds later, which is well within the
// interval.
TEST_F(MainWindowTest, TheWebKeyIsRenewedWhenItsIntervalHasPassed) {
  struct Case {
    ULONG expire, interval;
    DWORD lastTick;  // 0: never fetched
    DWORD minutesAgo;
    bool request;
  };
  const Case cases[] = {
      {7200, 3600, 1, 61, true}, {7200, 3600, 1, 59, false},
      {7200, 3600, 1, 60, true}, {0, 3600, 1, 1, true},  // no expiry known
      {7200, 0, 0, 0, true},                             // never fetched, no interval: invalid
      {7200, 3600, 0, 0, false},                         // never fetched but consistent
  };
  for (const Case& c : cases) {
    world_.webKeyRequests.clear();
    // lastTick only says whether there was a fetch; any value but 0 is replaced by 5000, the point
    // from which minutesAgo is counted below.
    const DWORD fetched = c.lastTick ? 5000 : 0;
    status_->put_WebKey(L"key", c.expire, c.interval, fetched);
    world_.tick = 5000 + c.minutesAgo * 60000;
    dlg_->OnTimer(TIMER_GET_WEBKEY);
    EXPECT_EQ(world_.webKeyRequests.size(), c.request ? 1u : 0u)
        << c.expire << "/" << c.interval << " after " << c.minutesAgo << " min";
    if (c.request) {
      EXPECT_EQ(world_.webKeyRequests[0], L"vcMuid0001");
    }
  }
  // A tick count that wrapped since the fetch still measures 61 minutes.
  world_.webKeyRequests.clear();
  // The sum passes 32 bits and leaves the clock at 3594464, below the fetch tick. Unsigned
  // subtraction still gives 3660000 ms, which is 61 minutes. A plain "now is greater than then"
  // comparison, or signed arithmetic on wider values, would miss the renewal.
  status_->put_WebKey(L"key", 7200, 3600, 0xFFFF0000u);
  world_.tick = 0xFFFF0000u + 61 * 60000;
  dlg_->OnTimer(TIMER_GET_WEBKEY);
  EXPECT_EQ(world_.webKeyRequests.size(), 1u);
}

TEST_F(MainWindowTest, AWebKeyReplyIsStoredAndSetAsCookie) {
  // The record goes to the window with the message and is freed there, so the test must not delete
  // it. Its times come as text and are stored as numbers, the fetch tick is the clock's present
  // value, and the cookie is set anew at once so that pages do not go on with the old key. A
  // message without a record fails.
  auto* info = new LoginWebKeyInfo{L"freshKey", L"7200", L"3600"};
  world_.tick = 777;
  EXPECT_EQ(dlg_->HandleUserMsg(WM_ON_GET_LOGIN_WEBKEY, 0, reinterpret_cast<LPARAM>(info)), S_OK);
  UserLoginInfo stored;
  status_->get_UserLoginInfo(&stored);
  EXPECT_EQ(stored.strWebKey, L"freshKey");
  EXPECT_EQ(stored.ulWebKeyExpireTime, 7200u);
  EXPECT_EQ(stored.ulWebKeyExpireRequestInterval, 3600u);
  EXPECT_EQ(stored.ulLastWebKeyTick, 777u);
  EXPECT_EQ(world_.cookies[L"openkey"], L"freshKey");
  EXPECT_EQ(dlg_->HandleUserMsg(WM_ON_GET_LOGIN_WEBKEY, 0, 0), E_FAIL);
}

TEST_F(MainWindowTest, TheKickRetryStopsAtNineSends) {
  // Makes a fresh record per call, because the window frees the one it is given; keeping the
  // LPARAM for a second message would hand over freed memory.
  auto code = [](const wchar_t* text) { return reinterpret_cast<LPARAM>(new RoomCodeInfo{0, text}); };
  dlg_->HandleUserMsg(WM_PROTOCOL_GET_ROOMINFO, 0, code(L"-23225"));
  EXPECT_EQ(world_.boxes.back(), L"提示|您已在其他端开始直播，确认要切换到PC端发起直播么？（直播人数保留）");
  // Twelve replies are more than the limit on purpose: sends and armed timers both stop at nine.
  // Afterwards the timer's expiry makes ten, the success sets the count back to 0, and the next
  // failure sends again, which makes eleven.
  for (int i = 0; i < 12; ++i)
    dlg_->HandleUserMsg(WM_PROTOCOL_ROOM_KICK_RETRY, 0, code(L"-23224"));
  EXPECT_EQ(world_.kickRetries.size(), 9u);
  EXPECT_EQ(std::count(world_.armed.begin(), world_.armed.end(), UINT(TIMER_ROOM_KICK_RETRY)), 9);
  // The timer's expiry sends once more without counting a try.
  dlg_->OnTimer(TIMER_ROOM_KICK_RETRY);
  EXPECT_EQ(world_.kickRetries.size(), 10u);
  // Success cancels the timer and resets the count.
  dlg_->HandleUserMsg(WM_PROTOCOL_ROOM_KICK_RETRY, 0, code(L"0"));
  EXPECT_EQ(world_.killed.back(), UINT(TIMER_ROOM_KICK_RETRY));
  EXPECT_EQ(dlg_->KickRetries(), 0);
  dlg_->HandleUserMsg(WM_PROTOCOL_ROOM_KICK_RETRY, 0, code(L"-23224"));
  EXPECT_EQ(world_.kickRetries.size(), 11u);
  EXPECT_EQ(dlg_->HandleUserMsg(WM_PROTOCOL_ROOM_KICK_RETRY, 0, 0), E_FAIL);
}

TEST_F(MainWindowTest, UserMessagesTable) {
  // Up to and including 10000 the number is written out; above that it is counted in units of ten
  // thousand with one decimal, so 123456 is 12.3 of them and 10001 is 1.0.
  EXPECT_EQ(CCantixDlgCore::FormatCount(123456), L"12.3万");
  EXPECT_EQ(CCantixDlgCore::FormatCount(10000), L"10000");
  EXPECT_EQ(CCantixDlgCore::FormatCount(10001), L"1.0万");
  // The reply's record is the message's: the window frees it.
  dlg_->HandleUserMsg(WM_PROTOCOL_USER_FINANCE, reinterpret_cast<WPARAM>(new UserFinanceInfo{0, 0, 0, 10001, 123456}),
                      0);
  // In the record above the fourth number is the flowers and the fifth the gems: 10001 gives
  // "1.0万" and 123456 gives "12.3万". The second reply carries -1 as its second number, which marks
  // a failure, and so its 5 and 5 leave the old texts standing.
  EXPECT_EQ(dlg_->GemText(), L"12.3万");
  EXPECT_EQ(dlg_->FlowerText(), L"1.0万");
  dlg_->HandleUserMsg(WM_PROTOCOL_USER_FINANCE, reinterpret_cast<WPARAM>(new UserFinanceInfo{0, -1, 0, 5, 5}), 0);
  EXPECT_EQ(dlg_->GemText(), L"12.3万");

  // 10096 without a pending exit does nothing; a forced exit without "msg" neither.
  dlg_->HandleUserMsg(WM_ON_EXIT_CANTIX, 0, 0);
  dlg_->HandleUserMsg(WM_CANTIX_FORCED_EXIT, 0, reinterpret_cast<LPARAM>(new std::map<CString, CString>{}));
  EXPECT_EQ(world_.exitPaths, 0);
  dlg_->HandleUserMsg(WM_CANTIX_FORCED_EXIT, 0,
                      reinterpret_cast<LPARAM>(new std::map<CString, CString>{{L"msg", L"elsewhere"}}));
  EXPECT_EQ(world_.boxes.back(), L"提示|elsewhere");
  EXPECT_EQ(world_.exitPaths, 1);

  // A song handed over by the work page is started (and its record freed here).
  auto* song = new SongResourceData;
  song->Mid = L"000vcDemo0003A";
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_SING_SONG, reinterpret_cast<WPARAM>(song), 0), S_OK);
  EXPECT_EQ(world_.songsStarted.back(), L"000vcDemo0003A|");
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_SING_SONG, 0, 0), E_FAIL);

  // Local works changed reload tab 3 only while it is current.
  dlg_->SwitchTab(3, FALSE, L"");
  world_.frameLog.clear();
  dlg_->HandleUserMsg(WM_CANTIX_LOCAL_WORKS_CHANGED, 0, 0);
  EXPECT_FALSE(world_.frameLog.empty());
  EXPECT_EQ(world_.frameLog.front().rfind(L"3:open ", 0), 0u);
}

TEST_F(MainWindowTest, ACrashDropsThePagesAndRecoveryMakesThemAnew) {
  // With tab 1 current the crash drops the frames of both tabs, shows the crash frame and raises
  // the cookie flag, since the next pages have to be given their cookies again. The identifier is
  // noted beforehand, because after the crash there is no frame left to ask.
  dlg_->SwitchTab(1, FALSE, L"");
  const int oldId = dlg_->TabFrame(1)->GetIdentifier();
  dlg_->OnWebCrash();
  EXPECT_EQ(dlg_->TabFrame(0), nullptr);
  EXPECT_EQ(dlg_->TabFrame(1), nullptr);
  EXPECT_TRUE(dlg_->IsStateFrameShown(CCantixDlgCore::kWebCrashError));
  EXPECT_TRUE(g_bNeedDefaultCookie.load());
  EXPECT_EQ(world_.tallo, std::vector<int>{30});
  // A command from the dead page is no longer the window's.
  EXPECT_FALSE(Send(Command("GetUserInfo"), oldId));

  // While recording, recovery is refused and a tab switch loads nothing.
  world_.recordingBusy = true;
  dlg_->TryRecover();
  EXPECT_EQ(world_.boxes.back(), L"错误|您正在进行录歌，请稍后再尝试恢复");
  dlg_->SwitchTab(2, FALSE, L"");
  EXPECT_EQ(dlg_->CurrentTab(), 2);
  EXPECT_EQ(dlg_->TabFrame(2), nullptr);

  world_.recordingBusy = false;
  dlg_->TryRecover();
  ASSERT_NE(dlg_->TabFrame(2), nullptr);
  EXPECT_NE(dlg_->TabFrame(2)->GetIdentifier(), oldId);
  EXPECT_FALSE(dlg_->IsStateFrameShown(CCantixDlgCore::kWebCrashError));
  EXPECT_FALSE(g_bNeedDefaultCookie.load());
}

TEST_F(MainWindowTest, PageLoadEventsShowTheStateFrames) {
  // A failed navigation hides the page behind the error frame, and the next completed document
  // brings it back. The tab of local works is the exception: with no works in the list the page
  // stays hidden even when its document is complete, because the empty frame stands in its place.
  dlg_->OnNavigateError();
  EXPECT_TRUE(dlg_->IsStateFrameShown(CCantixDlgCore::kNetworkError));
  EXPECT_EQ(world_.frameLog.back(), L"0:show 0");
  dlg_->OnDocumentComplete(0);
  EXPECT_FALSE(dlg_->IsStateFrameShown(CCantixDlgCore::kNetworkError));
  EXPECT_EQ(world_.frameLog.back(), L"0:show 5");
  // The local-works tab with no works stays hidden behind its empty frame.
  dlg_->SwitchTab(3, FALSE, L"");
  EXPECT_TRUE(dlg_->IsStateFrameShown(CCantixDlgCore::kLocalRecordEmpty));
  dlg_->OnDocumentComplete(0);
  EXPECT_EQ(world_.frameLog.back(), L"3:show 0");
  dlg_->OnWebCertificateError();
  EXPECT_TRUE(dlg_->IsStateFrameShown(CCantixDlgCore::kCertificateError));
  EXPECT_EQ(world_.tallo, std::vector<int>{31});
}

// The small avatar's file is named after the muid and the "ts" value of its address, so a new
// picture with another stamp gets another file. Without "ts" the muid alone is left. For the icon
// the user type comes first: 512 gives the gov icon whatever the level, 0 gives the icon of the
// level, and 3 gives none.
TEST_F(MainWindowTest, AvatarNamesAndLevelIcons) {
  CString path;
  dlg_->GetAvatarImageName(&path);
  const CString temp = CantixDataMgr::GetInstance()->GetTempPath();
  EXPECT_EQ(path, temp + L"vcMuid0001_1700.png");
  dlg_->GetAvatarBigImageName(&path);
  EXPECT_EQ(path, temp + L"vcMuid0001_1700_BIG.png");
  login_.strHead = L"http://img.test/head/100?x=1";
  status_->put_UserLoginInfo(login_);
  dlg_->GetAvatarImageName(&path);
  EXPECT_EQ(path, temp + L"vcMuid0001.png");
  EXPECT_EQ(CCantixDlgCore::LevelIcon(512, 7), L"platformres:UserLevel\\icon_gov.png");
  EXPECT_EQ(CCantixDlgCore::LevelIcon(0, 7), L"platformres:UserLevel\\7.png");
  EXPECT_EQ(CCantixDlgCore::LevelIcon(3, 7), L"");
}

TEST_F(MainWindowTest, ShutdownArmsTheExitTimerWhichQuitsWithZero) {
  // Closing is done in two steps: the pages are destroyed and the exit timer is armed, but the
  // quit code is not posted before that timer expires. The check for -1 in between fails if the
  // quit moves into the first step.
  dlg_->WindowDestroy();
  EXPECT_EQ(world_.frameLog.back(), L"0:destroy");
  EXPECT_EQ(world_.armed.back(), UINT(TIMER_EXIT));
  EXPECT_EQ(world_.quit, -1);
  dlg_->OnTimer(TIMER_EXIT);
  EXPECT_EQ(world_.quit, 0);
}

TEST_F(MainWindowTest, IdlePassesRunOnceEachInOrder) {
  // The stored access-service configuration is the user's file, which other tests of this process write too: each
  // case writes its own. The configuration cookie is cleared when the file has no version or an older one.
  const std::wstring file = std::wstring(melodex::GetAppUserDataFolder().GetString()) + L"CantixNimboDataInfo.xml";
  if (melodex::GetVersionValue() == L"0.00.0.0")
    melodex::InitVersionInfo(nullptr);  // the client's own version, as at start-up
  const std::wstring ours = melodex::GetVersionValue();
  struct Case {
    const wchar_t* version;  // null: no file
    bool cleared;
  };
  const Case cases[] = {{nullptr, true}, {L"0.0.1", true}, {ours.c_str(), false}};
  for (const Case& c : cases) {
    DeleteFileW(file.c_str());
    if (c.version) {
      CMarkup doc;
      doc.SetDoc(
          L"<NimboConfigInfo><NimboConfigInfoDomain nimboDomainName=\"VocoraVersion\"><NimboConfigData "
          L"nimboKey=\"Version\" nimboValue=\"" +
          std::wstring(c.version) +
          L"\"/></NimboConfigInfoDomain>"
          L"</NimboConfigInfo>");
      ASSERT_TRUE(doc.Save(file.c_str()));
    }
    world_.passes.clear();
    // A core of its own per case, because the progress of the idle work is kept in the object;
    // dlg_ used again would have nothing left to do in the second case. Six passes are more than
    // there are steps, which shows that later passes are counted but repeat nothing.
    CCantixDlgCore dlg(std::make_unique<FakeServices>(&world_));
    for (int i = 0; i < 6; ++i)
      dlg.OnIdle();
    std::vector<std::wstring> expected{L"menu", L"helper windows", L"update check", L"cache cleaning"};
    // The cookie step, when it is due, comes second, right after the menu and before the helper
    // windows.
    if (c.cleared)
      expected.insert(expected.begin() + 1, L"clear config cookie");
    EXPECT_EQ(world_.passes, expected) << (c.version ? c.version : L"no file");
    EXPECT_EQ(dlg.IdlePasses(), 6);
  }
  DeleteFileW(file.c_str());
}

// The message brings only the result of the check; the kind of update is asked from the services.
// Kind 2 starts the updater with argument 1 without waiting for consent, and kind 1 starts it with
// 0 only after the box was answered with 1. A result other than 0 fails without a box, even with
// kind 2 set.
TEST_F(MainWindowTest, TheUpdateAnswerStartsTheUpdaterAsItsKindSays) {
  struct Case {
    DWORD ret;
    int type;
    unsigned answer;
    std::vector<std::wstring> passes;
    size_t boxes;
  };
  const Case cases[] = {
      {0, 2, 1, {L"upgrade 1"}, 1},  // forced: updater, then the notice
      {0, 1, 1, {L"upgrade 0"}, 1},  // recommended and accepted
      {0, 1, 2, {}, 1},              // recommended and closed
      {0, 0, 1, {}, 0},
      {7, 2, 1, {}, 0},  // a failed check shows nothing
  };
  for (const Case& c : cases) {
    world_.passes.clear();
    world_.boxes.clear();
    world_.updateType = c.type;
    world_.boxAnswer = c.answer;
    EXPECT_EQ(dlg_->HandleUserMsg(WM_PROTOCOL_UPDATE_CHECK, c.ret, 0), c.ret ? E_FAIL : S_OK);
    EXPECT_EQ(world_.passes, c.passes) << c.type << "/" << c.answer;
    EXPECT_EQ(world_.boxes.size(), c.boxes);
  }
}

// The size that the measuring lambda below reports and, next to it, the folders that the erasing
// one was called for. They are at file level because both lambdas capture nothing; each row sets
// the first and clears the second before its call.
ULONGLONG g_folderSize = 0;
std::vector<std::wstring> g_erased;

TEST_F(MainWindowTest, CacheFoldersAreEmptiedAtTheirLimitsOnlyUnderTheDefaultRoot) {
  struct Case {
    const wchar_t* path;
    ULONGLONG limit, size;
    const wchar_t* part;
    bool emptied;
  };
  // The limit is inclusive: 0x80000000 bytes, 2 GiB, empties the folder and one byte less does
  // not. The fourth row is far over its 1 GiB but lies under a root the user chose, so it is left
  // alone however large it is.
  const Case cases[] = {
      {L"/home/u/VocoraCache/Temp/", 0x80000000ull, 0x80000000ull, L"Temp", true},
      {L"/home/u/VocoraCache/Temp/", 0x80000000ull, 0x7FFFFFFFull, L"Temp", false},
      {L"/home/u/VocoraCache/Log", 0x40000000ull, 0x40000000ull, L"Log", true},
      {L"/data/MyOwnRoot/Log", 0x40000000ull, 0x90000000ull, L"Log", false},
      {L"/home/u/VocoraCache/VocoraDL/Res", 0x80000000ull, 0x80000001ull, L"Res", true},
  };
  for (const Case& c : cases) {
    g_folderSize = c.size;
    g_erased.clear();
    const int emptied = CCantixDlgCore::CleanCacheFolders(
        {{c.path, c.limit, c.part}}, [](const CString&) { return g_folderSize; },
        [](const CString& path) {
          g_erased.push_back(path.GetString());
          return 0;
        });
    EXPECT_EQ(emptied, c.emptied ? 1 : 0) << c.path << " " << c.size;
    EXPECT_EQ(g_erased.size(), c.emptied ? 1u : 0u);
  }
  const auto folders = CCantixDlgCore::CacheFolders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[1].limit, 0x40000000ull);
}

TEST_F(MainWindowTest, ElementClicksAreDispatchedByName) {
  struct Case {
    const wchar_t* name;
    std::vector<std::wstring> passes;
    std::vector<std::wstring> reports;
  };
  // Closing the main window hides it ("show 0") and does not quit; "show 6" is SW_MINIMIZE. A name
  // that is not known returns S_OK like the others and does nothing, and "btnclose" shows that the
  // case of letters counts.
  const Case cases[] = {
      {L"BtnClose", {L"show 0"}, {}},
      {L"Cancel", {L"show 0"}, {}},
      {L"BtnMinimize", {L"show 6"}, {}},
      {L"BtnMainMenu", {L"main menu"}, {}},
      {L"BtnFeedBack", {L"feedback"}, {}},
      {L"BtnChongZhi", {L"pay"}, {}},
      {L"FrmHoverShow", {L"work page"}, {L"264,278,301"}},
      {L"BtnCloseMiniPlayBar", {}, {L"267,278,301"}},
      {L"BtnSet", {}, {}},
      {L"btnclose", {}, {}},  // names are exact
  };
  for (const Case& c : cases) {
    world_.passes.clear();
    world_.reports.clear();
    EXPECT_EQ(dlg_->OnElementClick(c.name), S_OK);
    EXPECT_EQ(world_.passes, c.passes) << c.name;
    EXPECT_EQ(world_.reports, c.reports) << c.name;
  }
  dlg_->OnElementClick(L"StaticFlower");
  EXPECT_EQ(world_.financeRequests, 1);
  dlg_->OnElementClick(L"BtnStartLiveShow");
  EXPECT_EQ(world_.boxes.back(), L"提示|当前版本已停止支持直播功能，请到官网下载\"Vocora主播版\"哦~");
  world_.anchorOpen = true;
  dlg_->OnElementClick(L"BtnJoinLiveShow");
  EXPECT_EQ(world_.boxes.back(), L"错误|您正在进行直播，无法观看其他直播");
}

TEST_F(MainWindowTest, NavigationElementsSwitchTabsAndReloadAfterANetworkError) {
  // A navigation entry consists of several elements, and its tab follows from the middle of the
  // name, whichever of img_, static_ or Frm stands before it and whether Hover or Selected
  // follows. Names off the navigation give -1.
  EXPECT_EQ(CCantixDlgCore::NavigatorTabOf(L"img_localcompetesHover"), 4);
  EXPECT_EQ(CCantixDlgCore::NavigatorTabOf(L"static_singer"), 1);
  EXPECT_EQ(CCantixDlgCore::NavigatorTabOf(L"FrmSongList"), 5);
  EXPECT_EQ(CCantixDlgCore::NavigatorTabOf(L"img_live"), 2);
  EXPECT_EQ(CCantixDlgCore::NavigatorTabOf(L"BtnClose"), -1);
  dlg_->OnElementClick(L"img_feedsSelected");
  EXPECT_EQ(dlg_->CurrentTab(), 1);
  // The current tab again: nothing, unless the network-error frame shows.
  world_.frameLog.clear();
  dlg_->OnElementClick(L"FrmFeeds");
  EXPECT_TRUE(world_.frameLog.empty());
  // With the network-error frame up, a click on the current tab is the user's way to try again, so
  // it opens the page anew and takes the frame down. Without that exception a failed page could be
  // reloaded only by going to another tab and back.
  dlg_->OnNavigateError();
  world_.frameLog.clear();
  dlg_->OnElementClick(L"FrmFeeds");
  ASSERT_FALSE(world_.frameLog.empty());
  EXPECT_EQ(world_.frameLog.front().rfind(L"1:open ", 0), 0u);
  EXPECT_FALSE(dlg_->IsStateFrameShown(CCantixDlgCore::kNetworkError));
  // The avatar opens the personal page with the user's uid.
  dlg_->OnElementClick(L"Image_User");
  EXPECT_EQ(dlg_->CurrentTab(), 100);
  EXPECT_NE(world_.frameLog.back().find(L"personal.html?uid=vcUser0001"), std::wstring::npos) << world_.frameLog.back();
}

// Tab 0 is current since SetUp, so the "0:open" at the front of the log can only be a reload,
// which the page needs because it was loaded before this login. The user type 512 outranks level 7
// in the panel's icon. The big portrait's address is the small one with "/100" turned into "/640",
// and its file carries "_BIG".
TEST_F(MainWindowTest, ALoginStoredByTheLoginWindowFillsThePanelAndLoadsTheFirstTab) {
  login_.nUserType = 512;
  login_.nLevel = 7;
  status_->put_UserLoginInfo(login_);
  world_.cookies.clear();
  world_.frameLog.clear();
  EXPECT_EQ(dlg_->HandleUserMsg(10076, 0, 0), S_OK);
  EXPECT_EQ(world_.cookies.size(), 8u);
  EXPECT_EQ(world_.windowType, 9);
  const CString temp = CantixDataMgr::GetInstance()->GetTempPath();
  EXPECT_EQ(
      world_.portraits,
      (std::vector<std::wstring>{
          L"http://img.test/head/100?ts=1700&x=1 -> " + std::wstring(temp.GetString()) + L"vcMuid0001_1700.png",
          L"http://img.test/head/640?ts=1700&x=1 -> " + std::wstring(temp.GetString()) + L"vcMuid0001_1700_BIG.png"}));
  EXPECT_EQ(world_.financeRequests, 1);
  const std::vector<std::wstring> expected = {L"panel Tom & \"Jerry\" platformres:UserLevel\\icon_gov.png",
                                              L"hide login",
                                              L"show 5",
                                              L"last login vcUser0001",
                                              L"no live button",
                                              L"web finished",
                                              L"server conf",
                                              L"environment check"};
  EXPECT_EQ(world_.passes, expected);
  EXPECT_EQ(dlg_->CurrentTab(), 0);
  ASSERT_FALSE(world_.frameLog.empty());
  EXPECT_EQ(world_.frameLog.front().rfind(L"0:open ", 0), 0u) << "tab 0 reloaded";
  EXPECT_EQ(world_.posted, (std::vector<UINT>{10079, 10105}));
  EXPECT_EQ(world_.armed.back(), UINT(TIMER_GET_WEBKEY));
}

struct FakeSearchBox : IMainSearchBox {
  std::vector<std::wstring>* log;
  explicit FakeSearchBox(std::vector<std::wstring>* l) : log(l) {}
  void OnTimer(UINT id) override { log->push_back(L"timer " + std::to_wstring(id)); }
  void OnSuggestions(LPARAM list) override {
    // The list arrives with ownership: the box frees it, here by the unique_ptr when the method
    // returns. The core must not delete a list it has passed on, and frees it itself only when
    // there is no box.
    std::unique_ptr<std::vector<CStringW>> owned(reinterpret_cast<std::vector<CStringW>*>(list));
    log->push_back(L"suggestions " + std::to_wstring(owned->size()));
  }
  void SearchByKeyWord(const CString& key, int) override { log->push_back(L"search " + std::wstring(key)); }
  void ResetDropDowns() override { log->push_back(L"reset"); }
  void Destroy() override { log->push_back(L"destroyed"); }
};

TEST_F(MainWindowTest, TheSearchBoxGetsItsTimersAndSuggestions) {
  // Without a search box a suggestion list is only freed.
  EXPECT_EQ(dlg_->HandleUserMsg(WM_PROTOCOL_SMART_SEARCH, 0, reinterpret_cast<LPARAM>(new std::vector<CStringW>{L"a"})),
            S_OK);
  std::vector<std::wstring> log;
  dlg_->SetSearchBox(std::make_unique<FakeSearchBox>(&log));
  // Both ids belong to the search box, and the core passes them on. The log at the end also shows
  // that destroying the window destroys the box last, after its timers and suggestions.
  dlg_->OnTimer(10000);
  dlg_->OnTimer(102);
  dlg_->HandleUserMsg(WM_PROTOCOL_SMART_SEARCH, 0, reinterpret_cast<LPARAM>(new std::vector<CStringW>{L"a", L"b"}));
  dlg_->WindowDestroy();
  EXPECT_EQ(log, (std::vector<std::wstring>{L"timer 10000", L"timer 102", L"suggestions 2", L"destroyed"}));
  EXPECT_EQ(world_.killed.front(), 10000u) << "one-shot timers are killed before their work";
}

// The login side's own login (10074): the new record takes the stored open id and key, a session key in place of
// the open key; an empty uid sends the user back to the login; a failure is only counted.
TEST_F(MainWindowTest, TheLoginSidesLoginIsStoredAndOpensTheMainWindow) {
  // What entering the main window leaves in the log, in order. The icon is that of level 0 because
  // the new record sets no level, and the live button shows because the record is marked as an
  // anchor. The crash user is left out here; the loop filters it and checks it apart.
  const std::vector<std::wstring> entered = {L"panel Tom & \"Jerry\" platformres:UserLevel\\0.png",
                                             L"hide login",
                                             L"show 5",
                                             L"last login vcUser0002",
                                             L"live button",
                                             L"web finished",
                                             L"server conf",
                                             L"environment check"};
  struct Case {
    const char* name;
    WPARAM failure;
    bool record;
    const wchar_t* uid;  // of the new record
    bool configStore;
    HRESULT result;
    std::vector<std::wstring> passes;  // without the crash user
    int windowType;
    std::vector<int> tallo;
  };
  const Case cases[] = {
      {"failed login", 7, true, L"vcUser0002", true, S_OK, {}, 7, {37}},
      {"no record", 0, false, L"", true, E_FAIL, {}, 7, {}},
      {"no uid", 0, true, L"", true, S_OK, {L"login again"}, 7, {}},
      {"logged in", 0, true, L"vcUser0002", true, S_OK, entered, 9, {}},
      {"no configuration store",
       0,
       true,
       L"vcUser0002",
       false,
       E_FAIL,
       std::vector<std::wstring>(entered.begin(), entered.begin() + 4),
       9,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each row, because a row that logs in replaces the stored record with
    // vcUser0002, and the next one would then start as somebody already logged in.
    status_->put_UserLoginInfo(login_);  // nobody logged in through the login side yet (open type 0)
    world_.passes.clear();
    world_.tallo.clear();
    world_.posted.clear();
    world_.windowType = 7;
    world_.configStore = c.configStore;
    UserLoginInfo* fresh = nullptr;
    if (c.record) {
      fresh = new UserLoginInfo;
      fresh->strUid = c.uid;
      fresh->strMuid = L"vcMuid0002";
      fresh->strNick = login_.strNick;
      // This key must not survive: the session key below takes its place in the stored record, as
      // the check on strOpenKey shows. The open id is not set here at all and has to come from the
      // record stored before.
      fresh->strOpenKey = L"fromTheLoginSide";
      fresh->strSessionKey = L"sessionSecret42";
      fresh->nIsAnchor = 1;
    }
    LogCapture log;
    EXPECT_EQ(dlg_->HandleUserMsg(HM_USERLOGIN, c.failure, reinterpret_cast<LPARAM>(fresh)), c.result);
    std::vector<std::wstring> passes;
    for (const std::wstring& p : world_.passes)
      if (p.rfind(L"crash user ", 0) != 0)
        passes.push_back(p);
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(world_.windowType, c.windowType);
    EXPECT_EQ(world_.tallo, c.tallo);
    // Checked for all rows, the failing ones too, since an error path that writes out the record
    // would be the likeliest place for the key to leak into the log.
    EXPECT_FALSE(log.HasPart(L"sessionSecret42")) << "the session key is never logged";
    if (c.windowType == 9) {
      UserLoginInfo stored;
      status_->get_UserLoginInfo(&stored);
      EXPECT_EQ(stored.strUid, L"vcUser0002");
      EXPECT_EQ(stored.strOpenId, login_.strOpenId) << "carried over from the stored record";
      EXPECT_EQ(stored.strOpenKey, L"sessionSecret42");
      // The crash user is set before anything else happens, so that a crash while the window is
      // being entered is already reported under the new user.
      EXPECT_EQ(world_.passes[0], L"crash user vcUser0002");
    }
    if (c.result == S_OK && c.windowType == 9) {
      EXPECT_EQ(world_.posted, (std::vector<UINT>{10079, 10105}));
      EXPECT_EQ(world_.armed.back(), UINT(TIMER_GET_WEBKEY));
    }
  }
  // Someone logged in already: the record is freed, the window entered again.
  login_.nOpenType = 1;
  status_->put_UserLoginInfo(login_);
  world_.passes.clear();
  world_.configStore = true;
  EXPECT_EQ(dlg_->HandleUserMsg(HM_USERLOGIN, 0, reinterpret_cast<LPARAM>(new UserLoginInfo)), S_OK);
  ASSERT_FALSE(world_.passes.empty());
  // Second and not third: for somebody already logged in no crash user is put in front, so the
  // panel is first and the hidden login window follows. The empty record that came with the
  // message is not stored.
  EXPECT_EQ(world_.passes[1], L"hide login");
  EXPECT_EQ(world_.windowType, 9);
}

// A song or search handed over by a second start (10079) waits for the login, then runs once.
TEST_F(MainWindowTest, ACommandLineRequestWaitsForTheLoginAndRunsOnce) {
  CCantixCommandLineInfo* cmd = CCantixCommandLineInfo::GetInstance();
  cmd->ParseArgs({L"Vocora", L"/play", L"mid=000vcDemo0004A", L"name=Foo"});
  LogCapture log;
  dlg_->HandleUserMsg(WM_CANTIX_COMMAND_LINE, 0, 0);
  EXPECT_TRUE(log.Has(L"User not login, can not be invoked"));
  EXPECT_TRUE(world_.songsStarted.empty());
  EXPECT_TRUE(cmd->m_bRequest) << "kept for after the login";

  // Type 9 is what marks the login as done. The request was kept by its flag and not by the
  // message, so it takes a new message to run it; running it takes the flag down, and the third
  // message finds nothing to do.
  world_.windowType = 9;
  dlg_->HandleUserMsg(WM_CANTIX_COMMAND_LINE, 0, 0);
  EXPECT_EQ(world_.songsStarted, std::vector<std::wstring>{L"000vcDemo0004A|Foo"});
  EXPECT_FALSE(cmd->m_bRequest);
  dlg_->HandleUserMsg(WM_CANTIX_COMMAND_LINE, 0, 0);
  EXPECT_EQ(world_.songsStarted.size(), 1u) << "served once";

  // Without a mid the name and singer are searched.
  std::vector<std::wstring> box;
  dlg_->SetSearchBox(std::make_unique<FakeSearchBox>(&box));
  // The drop-downs are closed before the search starts, and name and singer go into one search
  // text with a blank between them.
  cmd->ParseArgs({L"Vocora", L"/add", L"name=Morning Scale", L"singer=Demo Band"});
  dlg_->HandleUserMsg(WM_CANTIX_COMMAND_LINE, 0, 0);
  EXPECT_EQ(box, (std::vector<std::wstring>{L"reset", L"search Morning Scale Demo Band"}));
  EXPECT_FALSE(cmd->m_bRequest);
}

TEST_F(MainWindowTest, BrowserLinksJoinRoomsOnlyForALoggedInUserWithANewEnoughClient) {
  CCantixCommandLineInfo* cmd = CCantixCommandLineInfo::GetInstance();
  struct Case {
    const wchar_t* link;
    int windowType;
    std::wstring box;      // empty: none
    std::wstring logPart;  // a line that shows what happened
    bool pendingAfter;
  };
  // The first row comes before the login: the link stays pending and the login window is brought
  // forward. The others are used up whatever comes of them, a missing room id and a version that
  // is too high included. 4000000000 does not fit a signed 32-bit number, so the logged text also
  // shows that the version is read unsigned. The command's name is taken in either case.
  const Case cases[] = {
      {L"vocora://Vocora/?cmd_0=joinliveshow&roomid=42", 7, L"", L"", true},
      {L"vocora://Vocora/?cmd_0=JoinLiveShow&roomid=42&urlfrom=7", 9, L"", L"no audience window for 42", false},
      {L"vocora://Vocora/?cmd_0=joinliveshow", 9, L"",
       L"CCantixDlg.HandleUserMsg(), WM_NORVANEPROTOCOL_COMMAND, roomId is empty", false},
      {L"vocora://Vocora/?cmd_0=joinliveshow&roomid=42&version=4000000000", 9,
       L"升级提醒|当前Vocora版本太低，请升级到最新版本", L"NorvaneProtocol Need Version 4000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.link));
    cmd->ParseArgs({L"Vocora", c.link});
    ASSERT_TRUE(cmd->m_bProtocolPending);
    world_.windowType = c.windowType;
    world_.passes.clear();
    world_.boxes.clear();
    LogCapture log;
    EXPECT_EQ(dlg_->HandleUserMsg(WM_NORVANEPROTOCOL_COMMAND, 0, 0), S_OK);
    EXPECT_EQ(world_.passes.front(), c.windowType == 9 ? L"show 5" : L"login manager forward");
    EXPECT_EQ(world_.boxes.empty() ? L"" : world_.boxes.back(), c.box);
    if (!c.logPart.empty()) {
      EXPECT_TRUE(log.HasPart(c.logPart));
    }
    EXPECT_EQ(bool(cmd->m_bProtocolPending), c.pendingAfter);
  }
  // The command line object is one for the process, so the flag is cleared here lest a link left
  // over from a failed row reach a later test.
  cmd->m_bProtocolPending = FALSE;
}

TEST_F(MainWindowTest, SmallMessagesOpenTheirPagesAndWindows) {
  // The uid travels in a heap string that belongs to the message. It ends up in the query of the
  // personal page, which is tab 100, and a message without a string fails.
  EXPECT_EQ(dlg_->HandleUserMsg(HM_ON_LOCATE_USERPAGE, reinterpret_cast<WPARAM>(new CString(L"vcUser0042")), 0), S_OK);
  EXPECT_EQ(dlg_->CurrentTab(), 100);
  EXPECT_NE(world_.frameLog.back().find(L"100:open "), std::wstring::npos);
  EXPECT_NE(world_.frameLog.back().find(L"personal.html?uid=vcUser0042"), std::wstring::npos) << world_.frameLog.back();
  EXPECT_EQ(dlg_->HandleUserMsg(HM_ON_LOCATE_USERPAGE, 0, 0), E_FAIL);
  world_.passes.clear();
  dlg_->HandleUserMsg(WM_CANTIX_REPORT_PAGE, 0, 0);
  dlg_->HandleUserMsg(26026, 0, 0);
  EXPECT_EQ(world_.passes, (std::vector<std::wstring>{L"report page", L"menu at cursor"}));

  // The avatar's download: shown when the file is there, then the windows come forward as for a tray click.
  world_.passes.clear();
  // Sent once without the file and once with it. The first time the window only comes forward; the
  // second time the avatar is shown before that. An empty file is enough, as what the core checks
  // is that it exists under the name GetAvatarImageName gives.
  dlg_->HandleUserMsg(WM_PROTOCOL_PORTRAIT, 0, 0);
  CString avatar;
  dlg_->GetAvatarImageName(&avatar);
  FILE* f = _wfopen(avatar.GetString(), L"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  dlg_->HandleUserMsg(WM_PROTOCOL_PORTRAIT, 0, 0);
  DeleteFileW(avatar.GetString());
  EXPECT_EQ(world_.passes,
            (std::vector<std::wstring>{L"client forward", L"avatar " + std::wstring(avatar), L"client forward"}));
}

TEST_F(MainWindowTest, ANewWorkIsPlayedOnTheWorkPageWhenItsFileIsThere) {
  OutputData work;
  work.Pid = L"{00000000-0000-0000-0000-0000000000AA}";
  work.Postfix = L".m4a";
  // The path is asked for by pid alone, so the record, with its ".m4a" ending, has to be in the
  // list before the file's name can be known.
  CantixDataMgr::GetInstance()->CurrentUser().listOutputs.push_back(work);
  const CString file = CantixDataMgr::GetInstance()->GetOutputFilePath(work.Pid);
  FILE* f = _wfopen(file.GetString(), L"wb");
  ASSERT_NE(f, nullptr) << std::string(win::WideToUtf8(file.GetString()));
  fclose(f);
  struct Case {
    const wchar_t* pid;
    std::vector<std::wstring> passes;
  };
  const Case cases[] = {
      {L"", {L"show 5"}},  // no work made: only the window comes forward
      {work.Pid.GetString(), {L"local work " + std::wstring(work.Pid) + L" 1", L"show 5"}},
  };
  for (const Case& c : cases) {
    world_.passes.clear();
    world_.newWork = c.pid;
    EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_PLAY_NEW_WORK, 0, 0), S_OK);
    EXPECT_EQ(world_.passes, c.passes);
  }
  EXPECT_TRUE(dlg_->IsLocalPlay());
  EXPECT_EQ(dlg_->LocalPlayPID(), work.Pid);
  DeleteFileW(file.GetString());
}

TEST_F(MainWindowTest, WorkDetailRepliesAreCheckedAgainstThePlayedWork) {
  dlg_->OnWebPlayOutput(TRUE, L"S0001", L"");
  auto detail = [](const wchar_t* share, const wchar_t* uid, int result = 0, int subcode = 0) {
    auto* info = new OutputInfo;
    info->strShareId = share;
    info->strUid = uid;
    info->nResult = result;
    info->nSubCode = subcode;
    return reinterpret_cast<LPARAM>(info);
  };
  struct Case {
    const char* name;
    // Allocated while the table is being built and freed by the window when the message is
    // handled, so each row can be sent once and no more.
    LPARAM info;
    unsigned answer;
    HRESULT result;
    std::wstring box;
    std::vector<std::wstring> reports;
  };
  // The reply's strUid is compared with the user's muid: equal gives report 276, different gives
  // 277. A reply for another share id is a late answer for a work no longer played and fails
  // without a box. When the detail itself failed, the user's answer decides: 1 lets the message
  // succeed as a retry, 2 ends it as a failure.
  const Case cases[] = {
      {"own work", detail(L"S0001", L"vcMuid0001"), 1, S_OK, L"", {L"301,276,"}},
      {"another's work", detail(L"S0001", L"vcMuid0009"), 1, S_OK, L"", {L"301,277,"}},
      {"another share id", detail(L"S0002", L"vcMuid0001"), 1, E_FAIL, L"", {}},
      {"login expired, retried", detail(L"S0001", L"", 0, 1000), 1, S_OK, L"错误|获取作品信息失败, 请尝试重新登录", {}},
      {"failed, closed", detail(L"S0001", L"", 5), 2, E_FAIL, L"错误|获取作品信息失败", {}},
      {"no record", 0, 1, E_FAIL, L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reports.clear();
    world_.boxes.clear();
    world_.boxAnswer = c.answer;
    EXPECT_EQ(dlg_->HandleUserMsg(WM_PROTOCOL_OUTPUT_INFO, 0, c.info), c.result);
    EXPECT_EQ(world_.boxes.empty() ? L"" : world_.boxes.back(), c.box);
    EXPECT_EQ(world_.reports, c.reports);
  }
  // The four rejected replies after the second row must not have touched the stored detail.
  EXPECT_EQ(dlg_->WorkInfo().strUid, L"vcMuid0009") << "the last accepted detail";

  auto file = [](int result, const wchar_t* path) {
    return reinterpret_cast<LPARAM>(new OutputFileInfo{result, path});
  };
  struct FileCase {
    UINT msg;
    LPARAM info;
    HRESULT result;
    std::wstring log;
  };
  // The avatar has to be complete: a result other than 0 or an empty path fails and is logged. The
  // cover is less strict: result 3 with no path still counts as handled. For all three a missing
  // record is a failure with its own log line.
  const FileCase files[] = {
      {WM_PROTOCOL_OUTPUT_AVATAR, file(0, L"/tmp/a.png"), S_OK, L""},
      {WM_PROTOCOL_OUTPUT_AVATAR, file(3, L"/tmp/a.png"), E_FAIL, L"CCantixDlg::OnOutputAvatarCompete(), iRet = 3"},
      {WM_PROTOCOL_OUTPUT_AVATAR, file(0, L""), E_FAIL, L"CCantixDlg::OnOutputAvatarCompete(), strFilePath.IsEmpty"},
      {WM_PROTOCOL_OUTPUT_AVATAR, 0, E_FAIL, L"operation:pstOutputAvatarInfo"},
      {WM_PROTOCOL_OUTPUT_COVER, file(3, L""), S_OK, L""},
      {WM_PROTOCOL_OUTPUT_COVER, 0, E_FAIL, L"operation:pstOutputCoverInfo"},
      {WM_PROTOCOL_OUTPUT_LYRIC, file(0, L"/tmp/l.qrc"), S_OK, L""},
      {WM_PROTOCOL_OUTPUT_LYRIC, 0, E_FAIL, L"operation:pstOutputLyricInfo"},
  };
  for (const FileCase& c : files) {
    LogCapture log;
    EXPECT_EQ(dlg_->HandleUserMsg(c.msg, 0, c.info), c.result) << c.msg;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.HasPart(c.log)) << c.msg;
    }
  }
}

TEST_F(MainWindowTest, TheHoveredTabLightsAloneAndTheCurrentTabNever) {
  struct Step {
    int tab;
    std::vector<int> shown;
    int hides;
  };
  // Tab 0 is current (SetUp).
  const Step steps[] = {
      {2, {2}, 5}, {2, {}, 0},  // the same tab again changes nothing
      {0, {}, 0},               // the current tab lights nothing
      {-1, {}, 6},              // off the navigation every hover image goes
      {5, {5}, 5},
  };
  for (const Step& s : steps) {
    world_.hovered.clear();
    world_.hoverHides = 0;
    dlg_->SetHoverTab(s.tab);
    EXPECT_EQ(world_.hovered, s.shown) << s.tab;
    EXPECT_EQ(world_.hoverHides, s.hides) << s.tab;
  }
}

TEST_F(MainWindowTest, TheWindowIsCentredOrPutAtTheCornerWithItsMinimumSize) {
  struct Case {
    SIZE screen, size, minimum;
    // The RECT is used as a bundle of four numbers: right and bottom hold the width and the
    // height, not the far edges.
    RECT place;  // x, y, width, height
  };
  // Each axis is treated by itself. Where the screen is larger than the window, the window is
  // centred: (1920 - 1000) / 2 = 460 and (1080 - 680) / 2 = 200. Where it is not, the position is
  // 0 and the size falls to the minimum, as in the third row, where the width becomes 800 and the
  // height stays 680. A minimum of 0 means that there is none.
  const Case cases[] = {
      {{1920, 1080}, {1000, 680}, {800, 600}, {460, 200, 1000, 680}},
      {{1001, 681}, {1000, 680}, {800, 600}, {0, 0, 1000, 680}},  // (1001 - 1000) / 2 is 0
      {{1000, 1080}, {1000, 680}, {800, 600}, {0, 200, 800, 680}},
      {{800, 600}, {1000, 680}, {0, 0}, {0, 0, 1000, 680}},  // no minimum: the size stays
      {{640, 480}, {1000, 680}, {800, 600}, {0, 0, 800, 600}},
  };
  for (const Case& c : cases) {
    const RECT got = CCantixDlg::InitialPlacement(c.screen, c.size, c.minimum);
    EXPECT_EQ(got.left, c.place.left) << c.screen.cx;
    EXPECT_EQ(got.top, c.place.top) << c.screen.cx;
    EXPECT_EQ(got.right, c.place.right) << c.screen.cx;
    EXPECT_EQ(got.bottom, c.place.bottom) << c.screen.cx;
  }
}

TEST_F(MainWindowTest, TheCatalogueIsSavedWhenItsSongsOrWorksChanged) {
  CantixDataMgr* data = CantixDataMgr::GetInstance();
  OutputData work;
  work.Pid = L"{00000000-0000-0000-0000-000000000001}";
  work.Score = 80;
  data->LoadData();  // the user's catalogue is loaded before anything is saved
  data->CurrentUser().listOutputs.push_back(work);
  dlg_->OnTimer(TIMER_SYNCHRONIZE_USERDATA);  // takes the work into the snapshot
  struct Case {
    const char* name;
    std::function<void()> change;
    bool saved;
  };
  // The rows run in this order on one snapshot that each save brings up to date, so every row is
  // measured against the state its predecessor left. The removal has to come last, because the
  // score row needs a work to change.
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a song added", [&] { AddSong(L"000mid77", L"song", L"2026_1_1_0_0_0"); }, true},
      {"a work's score", [&] { data->CurrentUser().listOutputs.back().Score = 95; }, true},
      {"a work removed", [&] { data->CurrentUser().listOutputs.clear(); }, true},
  };
  // The catalogue's own path (its folder names are the platform's to map).
  const CString file = melodex::GetAppUserDataFolder() + L"CantixDataInfo.dat";
  for (const Case& c : cases) {
    c.change();
    // Removed after the change and before the timer, so that a file found afterwards can only come
    // from this timer's save.
    DeleteFileW(file.GetString());
    dlg_->OnTimer(TIMER_SYNCHRONIZE_USERDATA);
    EXPECT_EQ(melodex::PathFileExistsW(file) != FALSE, c.saved) << c.name;
  }
}

// ---- log bundles ------------------------------------------------------------------------------------------------

SYSTEMTIME DayBack(int days) {
  // Goes back in steps of 86400 seconds and converts with the core's own function, so the test's
  // file names and the core's search agree on the local day.
  return CCantixDlgCore::LocalTimeOf(time(nullptr) - time_t(days) * 86400);
}

// The format has to take exactly three integers, in the order year, month, day; with
// "_%4d%02d%02d" the 28th of December 2026 becomes "_20261228".
std::wstring Stamp(const SYSTEMTIME& day, const wchar_t* format) {
  wchar_t text[32];
  swprintf(text, 32, format, day.wYear, day.wMonth, day.wDay);
  return text;
}

// The entries of a zip, by name, with their contents.
std::map<std::string, std::string> Unzip(const std::wstring& zip) {
  std::map<std::string, std::string> entries;
  void* file = melodex::UnzOpenCommon(win::WideToUtf8(zip).c_str());
  // A file that cannot be opened gives the same empty map as a zip without entries. A test that
  // expects an empty bundle therefore has to check separately that the file exists.
  if (!file)
    return entries;
  for (int at = melodex::UnzGoToFirstFileCommon(file); at == UNZ_OK; at = melodex::UnzGoToNextFileCommon(file)) {
    char name[512] = {};
    unz_file_info info{};
    melodex::UnzGetCurrentFileInfoCommon(file, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string bytes;
    if (melodex::UnzOpenCurrentFileCommon(file) == UNZ_OK) {
      char buffer[4096];
      int n;
      // Reads in pieces of 4096 bytes until 0 at the end or a negative error code, so an entry
      // larger than the buffer is still returned whole.
      while ((n = melodex::UnzReadCurrentFileCommon(file, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, size_t(n));
      melodex::UnzCloseCurrentFileCommon(file);
    }
    entries[name] = bytes;
  }
  melodex::UnzCloseCommon(file);
  return entries;
}

// Works in the client's real log folder, because the core looks for its files there. The folder is
// made if it is missing and emptied of files before each test, since logs or zips left by an
// earlier one would be counted as well; subfolders stay.
class LogBundleTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    folder_ = CCantixDlgCore::LogFolder().GetString();
    std::filesystem::create_directories(std::filesystem::path(folder_));
    Clear();
  }
  void Clear() {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder_)))
      if (entry.is_regular_file())
        std::filesystem::remove(entry.path());
  }
  std::wstring Write(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = folder_ + name;
    FILE* f = _wfopen(path.c_str(), L"wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return path;
  }
  // A file of that size that takes no room (its bytes are a hole).
  std::wstring Sparse(const std::wstring& name, ULONGLONG bytes) {
    const std::wstring path = Write(name, "");
    std::filesystem::resize_file(std::filesystem::path(path), bytes);
    return path;
  }
  // Cuts off the folder by its length, so the paths must begin with folder_ exactly as it is
  // spelled here.
  std::vector<std::wstring> Names(const std::vector<CString>& files) {
    std::vector<std::wstring> names;
    for (const CString& f : files)
      names.push_back(std::wstring(f.GetString()).substr(folder_.size()));
    return names;
  }
  std::wstring folder_;
};

TEST_F(LogBundleTest, OnRequestTheMemoryLogAndTheNewestSdkLogsAreZippedUnderTheUsersMuid) {
  const std::wstring today = Stamp(DayBack(0), L"_%4d%02d%02d");
  const std::wstring yesterday = Stamp(DayBack(1), L"_%4d%02d%02d");
  Write(L"XAVSDK" + today + L".log", "av today");
  Write(L"XAVSDK" + yesterday + L".log", "av yesterday");
  Write(L"IMSDK" + yesterday + L".log", "im yesterday");
  melodex::WriteLog(melodex::kLogInfo, L"a line of the memory log before the bundle");
  for (LPARAM stuck : {1, 0}) {
    world_.bundles.clear();
    EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_UPLOAD_LOGS, 0, stuck), S_OK);
    ASSERT_EQ(world_.bundles.size(), 1u);
    // The kind has to arrive at the sink as it was sent, 1 and then 0. The name is checked by its
    // start and its length, as the fourteen digits of the time cannot be known beforehand. Per
    // kind of SDK log only the newest goes in: today's XAVSDK file pushes out yesterday's, while
    // IMSDK has none from today and gives yesterday's.
    const auto& [zip, kind] = world_.bundles[0];
    EXPECT_EQ(kind, int(stuck));
    EXPECT_EQ(zip.rfind(folder_ + L"vcMuid0001_", 0), 0u) << std::string(win::WideToUtf8(zip));
    EXPECT_EQ(zip.size(), folder_.size() + std::wstring(L"vcMuid0001_20261228120000.zip").size());
    const auto entries = Unzip(zip);
    EXPECT_EQ(entries.count(win::WideToUtf8(L"XAVSDK" + today + L".log")), 1u);
    EXPECT_EQ(entries.count(win::WideToUtf8(L"XAVSDK" + yesterday + L".log")), 0u) << "today's is newer";
    EXPECT_EQ(entries.count(win::WideToUtf8(L"IMSDK" + yesterday + L".log")), 1u) << "yesterday's when none is today";
    EXPECT_EQ(entries.size(), 3u) << "and the memory log first";
  }
  // Back on the UI thread the zip goes to the upload.
  auto* path = new CString(world_.bundles[0].first.c_str());
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_LOG_BUNDLE_READY, 1, reinterpret_cast<LPARAM>(path)), S_OK);
  EXPECT_EQ(world_.uploads, (std::vector<std::pair<std::wstring, int>>{{world_.bundles[0].first, 1}}));
}

TEST_F(LogBundleTest, APushAsksTheCurrentPageAndBundlesTheLogsOfItsDay) {
  const SYSTEMTIME day = DayBack(3);
  Write(L"Vocora" + Stamp(day, L"%4d%02d%02d") + L"_1.log", "client log of that day");
  Write(L"XAVSDK" + Stamp(day, L"_%4d%02d%02d") + L".log", "sdk log of that day");
  Write(L"Vocora" + Stamp(DayBack(2), L"%4d%02d%02d") + L"_1.log", "another day");
  world_.frameLog.clear();
  // "param0" is the number of days to go back, and the same text is given to the page's script. Of
  // the three files only the two stamped with the day three days ago may go in; the log of the day
  // after is there to catch a search that is too wide.
  auto* params = new std::map<CString, CString>{{L"param0", L"3"}};
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_PUSH_LOGS, 0, reinterpret_cast<LPARAM>(params)), S_OK);
  EXPECT_EQ(world_.frameLog, std::vector<std::wstring>{L"0:js NimboPushLog 3"});
  ASSERT_EQ(world_.bundles.size(), 1u);
  EXPECT_EQ(world_.bundles[0].second, 0);
  const auto entries = Unzip(world_.bundles[0].first);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at(win::WideToUtf8(L"Vocora" + Stamp(day, L"%4d%02d%02d") + L"_1.log")), "client log of that day");
  EXPECT_EQ(entries.at(win::WideToUtf8(L"XAVSDK" + Stamp(day, L"_%4d%02d%02d") + L".log")), "sdk log of that day");

  // A day without logs still gives a zip: empty.
  world_.bundles.clear();
  dlg_->HandleUserMsg(WM_CANTIX_PUSH_LOGS, 0,
                      reinterpret_cast<LPARAM>(new std::map<CString, CString>{{L"param0", L"9"}}));
  ASSERT_EQ(world_.bundles.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(world_.bundles[0].first)));
  EXPECT_TRUE(Unzip(world_.bundles[0].first).empty());
}

TEST_F(LogBundleTest, TheDaysClientLogsStopAfterTheFilePassing50MiBAndNoFilePassesTheBundlesBound) {
  const SYSTEMTIME day = DayBack(5);
  const std::wstring d2 = Stamp(day, L"%4d%02d%02d"), d1 = Stamp(day, L"_%4d%02d%02d");
  struct Case {
    const char* name;
    ULONGLONG sdk;  // 0: no SDK log
    std::vector<ULONGLONG> logs;
    size_t taken;  // client logs
    bool sdkTaken;
  };
  const ULONGLONG mib = 1ull << 20;
  // The sum is looked at after a file was added. 30 + 30 = 60 MiB is past 50, so two files are
  // taken; 25 + 25 is exactly 50, so the third still comes. An SDK log of 45 MiB leaves room for
  // one file of 10. A file over the bundle's own bound is left out and does not count: after the
  // 200 MiB SDK log and the 130 MiB client log the next one is still taken.
  const Case cases[] = {
      {"30, 30, 30", 0, {30 * mib, 30 * mib, 30 * mib}, 2, false},
      {"exactly 50 goes on", 0, {25 * mib, 25 * mib, 1}, 3, false},
      {"the SDK log counts", 45 * mib, {10 * mib, 10 * mib}, 1, true},
      {"an SDK log past the bound", 200 * mib, {10 * mib}, 1, false},
      {"a client log past the bound", 0, {130 * mib, 1}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    if (c.sdk)
      Sparse(L"XAVSDK" + d1 + L".log", c.sdk);
    for (size_t i = 0; i < c.logs.size(); ++i)
      Sparse(L"Vocora" + d2 + L"_" + std::to_wstring(i) + L".log", c.logs[i]);
    const std::vector<std::wstring> names = Names(CCantixDlgCore::DayLogFiles(folder_.c_str(), day));
    // The SDK log, when it is taken, stands first in the list, which is how it is told apart from
    // the client logs counted below.
    const size_t sdk = names.size() && names[0].rfind(L"XAVSDK", 0) == 0 ? 1 : 0;
    EXPECT_EQ(sdk == 1, c.sdkTaken);
    EXPECT_EQ(names.size() - sdk, c.taken);
    ULONGLONG total = 0;
    for (const std::wstring& n : names)
      total += std::filesystem::file_size(std::filesystem::path(folder_ + n));
    EXPECT_LE(total, CCantixDlgCore::kMaxLogBundleBytes);
  }
}

TEST_F(LogBundleTest, ZippingStopsAtAFileThatCannotBeOpened) {
  const std::wstring a = Write(L"a.log", "first");
  const std::wstring b = Write(L"b.log", "second");
  // The string goes in as the folder and comes out as the full path of the zip, so each call needs
  // a fresh one. The fixed time makes the name exact: 7:05:09 on that day becomes
  // "20261228070509", with its leading zeros.
  CString zip = folder_.c_str();
  SYSTEMTIME now{};
  now.wYear = 2026, now.wMonth = 12, now.wDay = 28, now.wHour = 7, now.wMinute = 5, now.wSecond = 9;
  EXPECT_EQ(CCantixDlgCore::ZipLogFiles(&zip, {a.c_str(), (folder_ + L"gone.log").c_str(), b.c_str()}, L"m1", now),
            ENOENT);
  EXPECT_EQ(std::wstring(zip.GetString()), folder_ + L"m1_20261228070509.zip");
  const auto entries = Unzip(zip.GetString());
  EXPECT_EQ(entries.at("a.log"), "first");
  EXPECT_EQ(entries.count("b.log"), 0u) << "the zip ends early and is kept";

  // A client that has written no log yet has no log folder: the zip makes it.
  std::filesystem::remove_all(std::filesystem::path(folder_ + L"fresh/"));
  CString fresh = (folder_ + L"fresh/").c_str();
  EXPECT_EQ(CCantixDlgCore::ZipLogFiles(&fresh, {a.c_str()}, L"m1", now), 0);
  EXPECT_EQ(Unzip(fresh.GetString()).size(), 1u);
}

// Ctrl held (or let go) as the keyboard tells this thread: its key state follows the messages it takes.
void HoldCtrl(bool down) {
  songroad_test::MessageRecorder target;
  PostMessageW(target.hwnd(), down ? WM_KEYDOWN : WM_KEYUP, VK_CONTROL, 0);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
}

TEST_F(MainWindowTest, CtrlF2SwitchesTheLiveEnvironmentAfterOk) {
  CXAVSDKWrapper* wrapper = CXAVSDKWrapper::GetInstance();
  wrapper->SetEnvironment(1);
  EXPECT_FALSE(dlg_->OnEnvironmentHotKey(VK_F2)) << "F2 without Ctrl";
  HoldCtrl(true);
  EXPECT_FALSE(dlg_->OnEnvironmentHotKey(VK_F3));
  EXPECT_TRUE(world_.boxes.empty());
  struct Case {
    unsigned answer;
    const wchar_t* box;
    int environment, appId;
  } cases[] = {
      {2, L"切换环境|当前环境为 正式环境账号, 将要切换为 体验环境账号", 1, 1400000482},  // cancelled
      {1, L"切换环境|当前环境为 正式环境账号, 将要切换为 体验环境账号", 0, 1400000480},
      {1, L"切换环境|当前环境为 体验环境账号, 将要切换为 正式环境账号", 1, 1400000482},
  };
  for (const Case& c : cases) {
    world_.boxes.clear();
    world_.boxAnswer = c.answer;
    EXPECT_TRUE(dlg_->OnEnvironmentHotKey(VK_F2));
    ASSERT_EQ(world_.boxes.size(), 1u);
    EXPECT_EQ(world_.boxes[0], c.box);
    EXPECT_EQ(wrapper->GetEnvironment(), c.environment);
    EXPECT_EQ(wrapper->GetAppId(), c.appId);
  }
  // Both the key state and the wrapper outlive this test, so Ctrl is let go and environment 1 is
  // put back for the tests that follow.
  HoldCtrl(false);
  wrapper->SetEnvironment(1);
}

}  // namespace

namespace {
// The real file services under the fake windows: the work's folder goes to the desktop's opener, a held file is
// seen as in use.
class DesktopFileServices : public FakeServices {
 public:
  using FakeServices::FakeServices;
  // The qualified call goes past the recording override of FakeServices to the base class's own
  // code, which really starts the opener; world_.opened stays empty here.
  void OpenFileInExplorer(const CString& path) override { Services::OpenFileInExplorer(path); }
};
}  // namespace

TEST_F(MainWindowTest, AWorksFolderGoesToTheDesktopAndAFileInUseIsNotDeleted) {
  dlg_ = std::make_unique<CCantixDlgCore>(std::make_unique<DesktopFileServices>(&world_));
  dlg_->SwitchTab(0, FALSE, L"");
  // The new core made a new frame with a new identifier. With the one from SetUp the commands
  // below would be refused as coming from a foreign page.
  pageId_ = dlg_->TabFrame(0)->GetIdentifier();
  OutputData work;
  work.Pid = L"{00000000-0000-0000-0000-0000000000BB}";
  work.Postfix = L".mp4";
  CantixDataMgr* data = CantixDataMgr::GetInstance();
  data->CurrentUser().listOutputs.push_back(work);
  const CString file = data->GetOutputFilePath(work.Pid);
  FILE* f = _wfopen(file.GetString(), L"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const std::string path = win::WideToUtf8(file.GetString());

  // The opener of the desktop is a script here that writes down what it was given.
  const std::string dir = vocora::testing::MakeTempDir("opener");
  const std::string opener = dir + "/opener", record = dir + "/opened";
  {
    std::ofstream script(opener);
    // The script writes to a ".part" file and then renames it, so the test finds either no record
    // or a complete one, but not half a line.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << record << ".part && mv " << record << ".part " << record
           << "\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  vocora::testing::ScopedEnv env({"VOCORA_OPENER"});
  setenv("VOCORA_OPENER", opener.c_str(), 1);
  Send(Command("OpenLocalRecord", R"({"lid":")" + win::WideToUtf8(work.Pid.GetString()) + R"("})"));
  EXPECT_TRUE(world_.boxes.empty());
  std::string opened;
  // The opener is a process of its own and finishes after Send has returned, so the test looks up
  // to 500 times with 10 ms between, about five seconds in all. It expects the folder of the work
  // and not the file itself.
  for (int i = 0; i < 500 && opened.empty(); ++i) {
    std::ifstream in(record);
    std::getline(in, opened);
    if (opened.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened, std::filesystem::path(path).parent_path().string());

  // Held by another handle without sharing: the in-use box, the file and the record stay.
  HANDLE held = CreateFileW(file.GetString(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LogCapture log;
  Send(Command("DelLocalRecord", R"({"lid":")" + win::WideToUtf8(work.Pid.GetString()) + R"("})"));
  EXPECT_EQ(world_.boxes, std::vector<std::wstring>{L"删除错误|文件被其他程序占用，请先关闭其他程序"});
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(data->FindOutputData(work.Pid), nullptr);
  EXPECT_TRUE(log.HasPart(L"OnWebCallDelLocalRecord Delete"));
  CloseHandle(held);
  // Let go: the file and its record go.
  Send(Command("DelLocalRecord", R"({"lid":")" + win::WideToUtf8(work.Pid.GetString()) + R"("})"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(data->FindOutputData(work.Pid), nullptr);
}

// A work saved in an earlier run is published from the works page: the settings for its song, then the output
// window uploads it with the description written there; every way out tells the works page.
TEST_F(MainWindowTest, ASavedWorkIsPublishedLaterThroughTheSettingsAndTheOutputWindow) {
  CantixDataMgr* data = CantixDataMgr::GetInstance();
  struct Case {
    const char* what;
    const wchar_t* postfix;
    const wchar_t* shareId;  // published before
    bool fileThere, busy, confirmed;
    std::vector<std::wstring> publishing;
    std::vector<std::wstring> boxes;
    const wchar_t* report;  // the action report, or null
    const wchar_t* descAfter;
    bool recordStays;
  };
  // What the rows show: settings come first for an unshared work, and without confirmation nothing
  // is output and the old description stays. A work shared before goes straight to the output with
  // its own description. A lost file is reported, gets a box and loses its record. A running
  // output stops the request before the report. The report's second number is 157 for ".mp4" and
  // 107 for ".m4a".
  const Case cases[] = {
      {"confirmed", L".mp4", L"", true, false, true, {L"settings M1", L"output {W} new words"}, {}, L"305,157,",
       L"new words", true},
      {"an audio work, not confirmed", L".m4a", L"", true, false, false, {L"settings M1"}, {}, L"305,107,", L"old",
       true},
      {"shared before: no settings, its description kept", L".mp4", L"S9", true, false, true, {L"output {W} old"}, {},
       L"305,157,", L"old", true},
      {"its file is gone", L".mp4", L"", false, false, true, {}, {L"错误|文件已丢失，无法分享！"}, L"305,157,", nullptr,
       false},
      {"another output runs", L".mp4", L"", true, true, true, {}, {L"忙碌|正在输出另一作品，请稍候"}, nullptr, L"old",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data->CurrentUser().listOutputs.clear();
    OutputData work;
    work.Pid = L"{W}";
    work.Mid = L"M1";
    work.Postfix = c.postfix;
    work.ShareID = c.shareId;
    work.Des = L"old";
    data->CurrentUser().listOutputs.push_back(work);
    const CString file = data->GetOutputFilePath(work.Pid);
    if (c.fileThere) {
      FILE* f = _wfopen(file.GetString(), L"wb");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    world_.outputBusy = c.busy;
    world_.publishConfirmed = c.confirmed;
    world_.publishing.clear();
    world_.boxes.clear();
    world_.reports.clear();
    world_.posted.clear();
    Send(Command("PublishLocalRecord", R"({"lid":"{W}"})"));
    // The page gets code 0 in each row, as the answer only says that the command arrived; how it
    // ended reaches the page through the message about changed works.
    EXPECT_NE(LastAnswer().find(L"\"code\":0"), std::wstring::npos) << LastAnswer();
    EXPECT_EQ(world_.publishing, c.publishing);
    EXPECT_EQ(world_.boxes, c.boxes);
    EXPECT_EQ(world_.reports, c.report ? std::vector<std::wstring>{c.report} : std::vector<std::wstring>{});
    EXPECT_EQ(world_.posted, std::vector<UINT>{WM_CANTIX_LOCAL_WORKS_CHANGED});
    OutputData* after = data->FindOutputData(work.Pid);
    ASSERT_EQ(after != nullptr, c.recordStays);
    if (after) {
      EXPECT_EQ(std::wstring(after->Des), c.descAfter);
    }
    // The pid is the same in each row, so the file has to go: the row whose file is missing would
    // otherwise find the one its predecessor made.
    DeleteFileW(file.GetString());
  }
  data->CurrentUser().listOutputs.clear();
}

// The work page's publish button (10078): the local work it shows is published, else the online work it shows is
// shared; the publish-complete page's "Play" brings the work online to the main window (10081).
TEST_F(MainWindowTest, TheWorkPagesPublishButtonAndThePublishCompletePagesPlay) {
  CantixDataMgr* data = CantixDataMgr::GetInstance();
  OutputData work;
  work.Pid = L"{L}";
  work.Mid = L"M2";
  work.Postfix = L".mp4";
  data->CurrentUser().listOutputs.push_back(work);
  const CString file = data->GetOutputFilePath(work.Pid);
  FILE* f = _wfopen(file.GetString(), L"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);

  // A local work is played first, since the publish button acts on what the page shows. The page's
  // log is then cleared, so that "stopped" and "hidden" below can only come from the publishing.
  dlg_->OnWebPlayOutput(FALSE, L"", L"{L}");
  world_.workPage.clear();
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_PUBLISH, 0, 0), S_OK);
  EXPECT_EQ(world_.publishing, (std::vector<std::wstring>{L"settings M2", L"output {L} new words"}));
  EXPECT_EQ(world_.workPage, (std::vector<std::wstring>{L"stopped", L"hidden"}));

  // An online work: its detail (the reply, then the song the page named) goes to the share window.
  world_.publishing.clear();
  dlg_->OnWebPlayOutput(TRUE, L"S0002", L"");
  OutputInfo info;
  info.strShareId = L"S0002";
  // Called directly and not through the message, with a record on the stack: freeing the record
  // belongs to the message's handling, so this method must leave its argument alone.
  EXPECT_EQ(dlg_->OnOutputInfoCompete(&info, 0), S_OK);
  SongResourceData song;
  song.Mid = L"M3";
  song.Name = L"Song";
  song.SingerName = L"Singer";
  song.SingerID = L"77";
  dlg_->SetDetailSong(song);
  EXPECT_EQ(std::wstring(dlg_->WorkInfo().strMid), L"M3");
  EXPECT_EQ(std::wstring(dlg_->WorkInfo().strSingerId), L"77");
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_PUBLISH, 0, 0), S_OK);
  EXPECT_EQ(world_.publishing, std::vector<std::wstring>{L"share S0002"});

  world_.passes.clear();
  world_.posted.clear();
  // The share id is kept in the core and not in the message, which is why the test can deliver the
  // message with empty parameters and still see S0003 opened. The window is shown at once, before
  // the message is handled.
  dlg_->PostPlayOutput(L"S0003");
  EXPECT_EQ(world_.posted, std::vector<UINT>{WM_CANTIX_PLAY_PUBLISHED});
  EXPECT_EQ(world_.passes, std::vector<std::wstring>{L"show 5"});
  EXPECT_EQ(dlg_->HandleUserMsg(WM_CANTIX_PLAY_PUBLISHED, 0, 0), S_OK);
  EXPECT_EQ(world_.passes.back(), L"online work S0003 1");
  EXPECT_EQ(dlg_->ShareID(), L"S0003");
  DeleteFileW(file.GetString());
  data->CurrentUser().listOutputs.clear();
}

// The access-service login's notices that the main window does not read still arrive with a map of their own,
// which the window frees (the sanitizer build sees a leak otherwise).
TEST_F(MainWindowTest, UnreadNoticesOfTheAccessLoginAreFreed) {
  for (UINT notice : {NIMBOLogin::kMsgNeedRelogin, NIMBOLogin::kMsgTypedNotice, NIMBOLogin::kMsgLoginResult,
                      NIMBOLogin::kMsgNotice}) {
    SCOPED_TRACE(notice);
    // A new map per notice, with an entry in it, so that a notice returned without freeing it
    // would show as a leak of its own.
    auto* map = new NoticeMap{{L"msg", L"hello"}};
    EXPECT_EQ(dlg_->HandleUserMsg(notice, 0, reinterpret_cast<LPARAM>(map)), S_OK);
  }
}
