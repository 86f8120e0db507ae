// The two publish windows: the setting window's song, picture and description counter, and the publish-complete
// page's address, shown states and page commands. The page runs in a stand-in of the browser frame that keeps
// the address and the answers.
#include <CantixDataMgr/CantixDataMgr.h>
#include <protocol/CProtocolGetRank.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "Record/CPublishCompleteWnd.h"
#include "Record/CPublishSettingWnd.h"
#include "Record/CScoreRankWnd.h"
#include "RecordWindowsSupport.h"
#include "windows/CantixDlgCore.h"

namespace {

using record_test::RecordWindowsTest;

// The record, the session text and the songid in the expected address all rest on this value; the
// address check in the share test spells it out as a literal, so change both together.
const wchar_t kMid[] = L"000vcPublish1A";


// Puts one song into the shared catalogue and replaces the page frame of the publish-complete
// window, so a test can read the address from url_ and the count of answers from jsCalls_ without
// a browser.
class PublishWindows : public RecordWindowsTest {
 protected:
  void SetUp() override {
    RecordWindowsTest::SetUp();
    catalogue_ = CantixDataMgr::GetInstance();
    SongResourceData song;
    song.Mid = kMid;
    // The names carry markup on purpose: entities must come out decoded and the [em] tag dropped
    // with its content, so this one has to read "Rock & Roll!" in the window.
    song.Name = L"Rock &amp; Roll[em]e400[/em]!";
    song.SingerName = L"The &lt;Band&gt;";
    catalogue_->CurrentUser().setMids.insert(kMid);
    catalogue_->Helper().AddResData(song);
    Status()->put_SessionText(kMid);
    // The frame writes straight into the fixture's fields through these pointers. 2013 is the
    // frame's identifier, and page commands are accepted only when they carry the same number.
    SetPublishPageFrameFactory([this](CPublishCompleteWnd*) { return std::make_unique<record_test::PageFrame>(&url_, &jsCalls_, 2013); });
  }
  // The factory holds this fixture's pointer and the catalogue is a single shared object, so both
  // hooks and the song are taken back before the base class tears down; otherwise a later test
  // would meet them.
  void TearDown() override {
    SetPublishPageFrameFactory({});
    SetPublishPlayOutputHandler({});
    catalogue_->DelResourceData(kMid);
    RecordWindowsTest::TearDown();
  }
  std::string TextOf(HWND h, const wchar_t* name) { return win::WideToUtf8(D().Text(D().Find(h, name))); }

  CantixDataMgr* catalogue_ = nullptr;
  std::wstring url_;
  int jsCalls_ = 0;
};

TEST_F(PublishWindows, TheSettingWindowShowsTheSongAndCountsTheDescription) {
  CPublishSettingWnd w;
  w.Create(Owner());
  ASSERT_TRUE(w.IsWindow());
  EXPECT_EQ(w.m_nResult, 0);
  HWND h = w.GetHMainWindow();
  w.ShowWindow(SW_SHOW);
  EXPECT_EQ(TextOf(h, L"StaticSongName"), "Rock & Roll!");
  EXPECT_EQ(TextOf(h, L"StaticSingerName"), "The <Band>");
  CComQIPtr<IHBImageStatic> image(D().Find(h, L"ImageAlbumPhoto").el.p);
  CComBSTR path;
  image->get_TexturePath(&path);
  EXPECT_EQ(win::WideToUtf8(path.m_str), "platformres:Recording\\publish_defaul_album.png");
  EXPECT_EQ(win::WideToUtf8(w.GetText().GetString()), "我刚发布了一首歌曲，快来看看吧");

  // 126 more characters: 141 of 140, nothing cut.
  D().Click(D().Find(h, L"UserInput"));
  // The default description has 15 characters, so 15 + 126 = 141 lands one past the limit, the
  // smallest case that shows the counter going over while the text stays whole.
  D().Type(std::wstring(126, L'x'));
  D().Pump();
  EXPECT_EQ(TextOf(h, L"StaticTextCount"), "141/140");
  EXPECT_EQ(w.GetText().GetLength(), 141);

  // A song whose album picture is in its folder shows it; a MID without a record keeps the texts.
  CStringW paths[4];
  ASSERT_EQ(catalogue_->GetResourceFilePaths(kMid, paths), S_OK);
  std::string album = win::WideToUtf8(paths[0].GetString());
  // An ofstream does not create folders, so they have to exist first. The temporary stream below
  // closes at the end of its statement, which puts the file on disk before ShowSettings looks for
  // it.
  std::filesystem::create_directories(album.substr(0, album.rfind('/')));
  std::ofstream(album, std::ios::binary) << "picture";
  w.ShowSettings(kMid);
  // The BSTR from the first read must be freed before its address is handed out again, or it would
  // leak.
  path.Empty();
  image->get_TexturePath(&path);
  EXPECT_EQ(win::WideToUtf8(path.m_str), album);
  w.ShowSettings(L"000vcNoSuchOne");
  EXPECT_EQ(TextOf(h, L"StaticSongName"), "Rock & Roll!");
  unlink(album.c_str());

  const struct {
    const wchar_t* button;
    int result;
  } cases[] = {{L"okbtn", 1}, {L"cancelbtn", 0}, {L"CloseButton", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.button));
    // The first case uses the window already open from above. DoModal ends with the window gone,
    // so the later cases have to create it again, which also checks that the result goes back to
    // 0.
    if (!w.IsWindow())
      w.Create(Owner());
    ASSERT_EQ(w.m_nResult, 0) << "each creation starts at 0";
    // Registered before DoModal, because that call does not return until the window closes. The
    // posted WM_CLOSE ends the loop even if the click left the window open, so a failure shows up
    // as a wrong result and not as a hang.
    D().OnWindow(L"PublishWnd", [&](hb::test::Driver& d, HWND wnd) {
      d.Click(d.Find(wnd, c.button));
      if (IsWindow(wnd))
        PostMessageW(wnd, WM_CLOSE, 0, 0);
    });
    w.DoModal(1);
    EXPECT_EQ(w.m_nResult, c.result);
    EXPECT_FALSE(w.IsWindow());
  }
}

TEST_F(PublishWindows, ShareModeAddressStatesAndPageCommands) {
  CPublishCompleteWnd w;
  // Mode and output fields are filled in before Create, since the address is already complete when
  // Create returns.
  w.m_nMode = 1;
  w.m_outputInfo.strShareId = L"share 1";
  w.m_outputInfo.strName = L"歌名";
  // The ampersand must arrive as %26; left raw it would end pub_desc and start another parameter.
  // In the same way the space in the share id becomes %20 and the song name its UTF-8 bytes.
  w.m_outputInfo.strContent = L"a&b";
  w.m_outputInfo.strMid = kMid;
  w.m_outputInfo.strPlayUrlVedio = L"http://v";
  w.Create(Owner());
  ASSERT_TRUE(w.IsWindow());
  HWND h = w.GetHMainWindow();
  EXPECT_FALSE(IsWindowVisible(h)) << "hidden until the page tells its state";
  std::string url = win::WideToUtf8(url_);
  EXPECT_NE(url.find("/pcclient/published.html?nick="), std::string::npos) << url;
  // The cover was never set, yet its parameter stays in the address with no value. The match stops
  // at "Time=", so the time itself is left open.
  EXPECT_NE(url.find("&mediaid=share%201&medianame=%E6%AD%8C%E5%90%8D&pub_desc=a%26b&cover=&type=video&songid="
                     "000vcPublish1A&sharetype=share&Time="),
            std::string::npos)
      << url;
  EXPECT_NE(url.find("&playmode=local"), std::string::npos);

  // Builds the JSON text a page would send. The data argument goes in as raw JSON and nothing is
  // escaped, so callers must pass a complete object.
  auto command = [](const std::string& value, const std::string& name, const std::string& data,
                    const std::string& callback = "cb") {
    return win::Utf8ToWide(R"({"cmd":{"value":")" + value + R"(","subcmd":{"value":")" + name +
                           R"(","callback":")" + callback + R"(","data":)" + data + "}}}");
  };
  // Another "cmd" value, another frame, a bad text: ignored.
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(2013, command("1075", "SetWindowSize", R"({"width":400,"height":300})")), 0);
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(99, command("1074", "SetWindowSize", R"({"width":400,"height":300})")), 0);
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(2013, L"{not json"), 0);
  EXPECT_FALSE(IsWindowVisible(h));
  // Throws away the lines gathered so far, so that the next count covers only the call with -1.
  TakeLines();
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(-1, L"x"), 0);
  EXPECT_EQ(CountWith(TakeLines(), L"xmlCmd is wrong, nIdentifier = -1"), 1);

  // The page sets the size: 400 by 340, and the window shows with the share title.
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(2013, command("1074", "SetWindowSize", R"({"width":400,"height":300})")), 1);
  // The width is taken as the page gave it, while the window is 40 higher than asked: 300 + 40 =
  // 340.
  SIZE size = w.GetSize();
  EXPECT_EQ(size.cx, 400);
  EXPECT_EQ(size.cy, 340);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(TextOf(h, L"StaticTitle"), "分享");
  EXPECT_EQ(jsCalls_, 0) << "no command fills an answer";
  EXPECT_EQ(CountWith(TakeLines(), L"DealWebFakeAsyncJsonInfo error"), 1);

  // Reports: only with "one" and "two".
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(2013, command("1074", "clientReport", R"({"one":"305","two":"","three":"x"})")),
            0);
  EXPECT_EQ(CountWith(TakeLines(), L"Report One:"), 0);
  // An empty "three" is accepted and logged as empty, whereas the empty "two" above stopped the
  // report.
  w.DealWebFakeAsyncJsonInfo(2013, command("1074", "clientReport", R"({"one":"305","two":"156","three":""})"));
  EXPECT_EQ(CountWith(TakeLines(), L"Report One:305, Tow:156, Three:"), 1);

  // The page fails: the error panel and the failure title.
  w.OnNavigateError();
  EXPECT_TRUE(D().IsVisible(D().Find(h, L"ErrorFrame")));
  EXPECT_EQ(TextOf(h, L"StaticTitle"), "分享失败");

  // "Play" asks the main window (tied to the page as the main window ties itself when it is made) to play the
  // work online, and closes.
  struct MainServices : CCantixDlgCore::Services {
    // Not owned: the vector is declared before the core that holds this object, so it outlives it.
    std::vector<UINT>* posted;
    explicit MainServices(std::vector<UINT>* p) : posted(p) {}
    void PostToSelf(UINT msg, WPARAM, LPARAM) override { posted->push_back(msg); }
    void ShowMainWindow(int) override {}
  };
  std::vector<UINT> posted;
  CCantixDlgCore main(std::make_unique<MainServices>(&posted));
  // The handler refers to the local core, so it is removed below before the core goes out of
  // scope.
  SetPublishPlayOutputHandler([&main](const CString& id) { main.PostPlayOutput(id); });
  // The empty callback does not stop the command: it still returns 1, and only a log line tells of
  // the missing name.
  EXPECT_EQ(w.DealWebFakeAsyncJsonInfo(2013, command("1074", "Play", R"({"shareid":"abc"})", "")), 1);
  EXPECT_EQ(CountWith(TakeLines(), L"Web Doesnot give callback!"), 1);
  // Pumped while the handler is still set, so that anything Play leaves in the message queue can
  // still run.
  D().Pump();
  SetPublishPlayOutputHandler(nullptr);
  EXPECT_EQ(win::WideToUtf8(main.ShareID().GetString()), "abc");
  EXPECT_EQ(posted, std::vector<UINT>{WM_CANTIX_PLAY_PUBLISHED});
  EXPECT_FALSE(w.IsWindow());
}

TEST_F(PublishWindows, PublishModeWithoutTheWorkSaysSoAndCloses) {
  CPublishCompleteWnd w;
  w.m_nMode = 0;
  w.m_strPID = L"{no-such-work}";
  std::string box;
  // The answer has to be waiting before Create, because the error box may come up there or during
  // the pump.
  record_test::AnswerNextBox(D(), L"okBtn", &box);
  w.Create(Owner());
  D().Pump();
  EXPECT_EQ(box, "分享错误");
  EXPECT_FALSE(w.IsWindow());
  // An empty address shows that no page was opened for a work that cannot be found.
  EXPECT_TRUE(url_.empty());
}

// The service's tip for a score, as the dialog puts it into the rank window.
class RankTip : public record_test::RecordWindowsTestT<songroad_test::ServiceTest> {};

TEST_F(RankTip, TheRankWindowShowsTheServicesTip) {
  songroad_test::MessageRecorder recorder;
  CProtocolGetRank* rank = CProtocolGetRank::GetInstance();
  rank->RegNotifyWnd(recorder.hwnd());
  // A nonzero return means the request went out; the result comes later as message 22838, with
  // wParam 0 for success, so messages must be pumped until it arrives.
  ASSERT_NE(rank->GetRank(L"000vcDemo0001A", 90, 270), 0);
  ASSERT_TRUE(songroad_test::PumpUntil([&] { return recorder.Count(22838) == 1; }));
  // The protocol object is shared and outlives this test, so it must not keep the handle of the
  // recorder's window.
  rank->UnRegNotifyWnd(recorder.hwnd());
  ASSERT_EQ(recorder.Last(22838)->wParam, 0u);
  const RankInfo& info = rank->GetRankInfo();
  ASSERT_FALSE(info.strTips.IsEmpty());
  // rfind with position 0 tests for a prefix; the rest of the tip is left open.
  EXPECT_EQ(win::WideToUtf8(info.strTips.GetString()).rfind("你击败了全国", 0), 0u);

  CScoreRankWnd w;
  w.Create(Owner());
  ASSERT_TRUE(w.IsWindow());
  w.SetScore(270);
  // Rank 0 selects the score view and not a rank picture, and the tip is then set on that view.
  w.ShowRank(0);
  w.SetScoreTips(info.strTips);
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(w.GetHMainWindow(), L"ScoreTipsText"))),
            win::WideToUtf8(info.strTips.GetString()));
  w.Destroy();
}

}  // namespace
