// The work page: the addresses of a local work (offline) and a published one (online), its views, and the page
// commands answered through a page frame of the test, with a test owner for what the main window does.
#include <CantixDataMgr/CantixDataRecords.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PageTestSupport.h"
#include "SongRoadSupport.h"
#include "windows/OutputWebShow.h"

namespace {

using songroad_test::MessageRecorder;

using pagetest::Command;
using pagetest::FakeFrame;
using pagetest::PageLog;

// Drives COutputWebShow without a browser or a main window. The frame factory gives it a
// FakeFrame, which writes opened addresses and script calls to a PageLog, and TestOwner keeps what
// the page asks of its owner. A test opens an address, hands command text to
// DealWebFakeAsyncJsonInfo under the frame's id, and reads both records back. Messages posted to
// the main or login window show up in their recorders only after the message queue has been
// pumped.
struct TestOwner : IOutputWebShowOwner {
  MessageRecorder main, login;
  int liveWindow = 0;
  std::vector<CStringW> cookies, messages, located;
  std::vector<SongResourceData> songs;
  // -1 means ShowCurrentPage has not been called; a call leaves 0 or 1.
  int pageShown = -1;
  HWND OwnerWnd() override { return main.hwnd(); }
  HWND LoginWnd() override { return login.hwnd(); }
  void ShowCurrentPage(bool shown) override { pageShown = shown; }
  // The flag is kept as a prefix, so one text shows both arguments: url "u" is stored as "due:u"
  // when due and as "u" otherwise.
  void SetDefaultCookie(const CStringW& url, bool due) override { cookies.push_back((due ? L"due:" : L"") + url); }
  void SetCurrentSong(const SongResourceData& song) override { songs.push_back(song); }
  void LocateTab(int tab, int update, const CStringW& url, const CStringW& param) override {
    CStringW text;
    text.Format(L"%d/%d/%s/%s", tab, update, url.GetString(), param.GetString());
    located.push_back(text);
  }
  int LiveRoomWindow() override { return liveWindow; }
  void ShowMessage(const wchar_t* text, const wchar_t*) override { messages.push_back(text); }
  IHBElement* WebFrameParent() override { return nullptr; }
};

class WorkPage : public ::testing::Test {
 protected:
  // Commands are answered only under the id the frame reports: with kFrameId + 1 the same text
  // returns 0.
  static constexpr int kFrameId = 3;
  void SetUp() override {
    show_ = std::make_unique<COutputWebShow>(&owner_);
    show_->SetFrameFactory([this](COutputWebShow&) {
      ++frames_;
      return std::make_unique<FakeFrame>(&page_, kFrameId);
    });
  }
  void TearDown() override {
    // Pumping first lets messages still queued reach the recorder, so their records are found and
    // deleted below. Tests may read a record through wParam but must not delete it, or it would be
    // freed twice.
    songroad_test::PumpFor(10);
    // The song records posted with 10077 belong to the receiver.
    for (const auto& p : owner_.main.Of(10077))
      delete reinterpret_cast<SongResourceData*>(p.wParam);
  }
  int Run(const CStringW& command) { return show_->DealWebFakeAsyncJsonInfo(kFrameId, command); }
  CStringW LastCall() const { return page_.calls.empty() ? CStringW(L"<none>") : page_.calls.back(); }

  TestOwner owner_;
  PageLog page_;
  int frames_ = 0;
  // Declared last so that it is destroyed first, while owner_ and page_, to which it and its
  // frames hold pointers, still exist.
  std::unique_ptr<COutputWebShow> show_;
};

TEST_F(WorkPage, ALocalWorkPlaysOfflineWithItsFileAddressEncodedAsAWhole) {
  OutputData work;
  work.Mid = L"003abc";
  work.Name = L"晴天";
  work.AllScores = {80, 90, 100};
  work.ScoreRank = 4;
  show_->SetLocalScore(&work);
  show_->OpenLocalUrl(work.Mid, L"/home/u/works/a b&c.mp4", 1, false);
  ASSERT_EQ(page_.opened.size(), 1u);
  const CStringW& url = page_.opened[0];
  // The file's address is itself a parameter value, so its own separators are escaped: "a b&c.mp4"
  // becomes "a%20b%26c.mp4", and the "&" in the name cannot begin a new parameter.
  EXPECT_NE(url.Find(L"/pcclient/ugcdetail.html?offline=1&cantixmid=003abc&url=http%3A%2F%2F"), -1) << url.GetString();
  EXPECT_NE(url.Find(L"%2Fkey%3Flocalfile%3D%2Fhome%2Fu%2Fworks%2Fa%20b%26c.mp4&isvideo=1&ismax=0"), -1)
      << url.GetString();
  // No "due:" prefix here: this first opening passes false, while recovery after a crash passes
  // true.
  EXPECT_EQ(owner_.cookies, std::vector<CStringW>{url}) << "the page cookies are set when due";

  Run(Command(L"GetScore"));
  EXPECT_EQ(LastCall(), L"cb=80,90,100") << "the scores, not wrapped";
  Run(Command(L"GetLocalSongInfo"));
  EXPECT_EQ(LastCall(),
            L"cb={\"code\":0, \"message\":\"OK\", \"data\":{\"songMid\":\"003abc\", \"songName\":\"晴天\", "
            L"\"songRank\":\"4\"}}");

  OutputData none;
  show_->SetLocalScore(&none);
  Run(Command(L"GetScore"));
  EXPECT_EQ(LastCall(), L"cb=") << "no scores: the callback gets an empty argument";
}

TEST_F(WorkPage, APublishedWorkPlaysOnlineAndGrowsToTheBigView) {
  // The id is already percent-encoded; encoding it again would turn "%2F" into "%252F".
  show_->OpenOnlineUrl(L"s%2Fid", true);
  ASSERT_EQ(page_.opened.size(), 1u);
  EXPECT_NE(page_.opened[0].Find(L"/pcclient/ugcdetail.html?offline=0&shareid=s%2Fid&ismax=1"), -1)
      << "the share id goes in unchanged";
  show_->DoShowOutputAnimation();
  EXPECT_EQ(show_->AnimationKind(), 1);
  show_->OnAnimationEnd();
  EXPECT_EQ(show_->State(), COutputWebShow::kBigPage);
  EXPECT_EQ(owner_.pageShown, 0) << "the big view covers the main window's page";

  show_->DoHideOutputAnimation();
  show_->OnAnimationEnd();
  EXPECT_EQ(show_->State(), COutputWebShow::kSmallPage);
  EXPECT_EQ(LastCall(), L"onPlayWindowMinimum()");
  EXPECT_EQ(owner_.pageShown, 1);
}

// A placeholder is filled wherever it occurs, so $shareid gives x twice, and an address without
// placeholders comes back as it is. In the local address the mid and ismax have no placeholder and
// leave no trace.
TEST(WorkPageAddress, ConfiguredAddressesAreFilledAsWholeText) {
  EXPECT_EQ(COutputWebShow::OnlineAddress(L"http://h/p?o=$offline&id=$shareid&m=$ismax&again=$shareid", L"x", false),
            L"http://h/p?o=0&id=x&m=0&again=x");
  EXPECT_EQ(COutputWebShow::OnlineAddress(L"http://h/fixed", L"x", true), L"http://h/fixed");
  CStringW local = COutputWebShow::LocalAddress(L"http://h/l?v=$isvideo&u=$url", L"m", L"/w/a.m4a", 0, true);
  EXPECT_EQ(local,
            CStringW(L"http://h/l?v=0&u=http%3A%2F%2Flocalplay.vocora.invalid%2Fkey%3Flocalfile%3D%2Fw%2Fa.m4a"));
}

TEST_F(WorkPage, ACrashOutranksANetworkErrorWhenTheViewShrinks) {
  show_->OpenOnlineUrl(L"id", true);
  show_->DoShowOutputAnimation();
  show_->OnAnimationEnd();
  show_->Navigate();
  EXPECT_EQ(show_->State(), COutputWebShow::kBigNetworkError);
  show_->WebCrash();
  EXPECT_EQ(show_->State(), COutputWebShow::kBigCrash);
  EXPECT_EQ(show_->Frame(), nullptr) << "a crash deletes the browser frame";
  show_->DoHideOutputAnimation();
  show_->OnAnimationEnd();
  EXPECT_EQ(show_->State(), COutputWebShow::kSmallCrash);

  show_->OnButton(L"BtnTryRecover");
  EXPECT_EQ(frames_, 2) << "recovery makes a new frame";
  // The work was first opened with ismax=1, so recovery has to correct the address and not just
  // reuse it.
  EXPECT_NE(page_.opened.back().Find(L"ismax=0"), -1) << "opened for the small view it is in";
  EXPECT_EQ(owner_.cookies.back().Left(4), L"due:") << "recovery sets the page cookies again";
  EXPECT_EQ(show_->State(), COutputWebShow::kSmallPage);
}

TEST_F(WorkPage, RefreshAndRecoveryCorrectIsmaxToTheView) {
  show_->OpenOnlineUrl(L"id", false);
  show_->DoShowOutputAnimation();
  show_->OnAnimationEnd();
  show_->Navigate();
  // Opened small with ismax=0, then grown. Looking for both values shows that the flag was
  // replaced, not added a second time.
  show_->OnButton(L"BtnRefresh");
  EXPECT_NE(page_.opened.back().Find(L"ismax=1"), -1) << page_.opened.back().GetString();
  EXPECT_EQ(page_.opened.back().Find(L"ismax=0"), -1);
}

TEST_F(WorkPage, PageCommandsPostToTheOwnerAndLoginWindows) {
  show_->OpenOnlineUrl(L"id", false);
  // Numbers arrive as JSON strings: lSongMask "5" must reach the record as 5 and iHasCp "1" as 1.
  EXPECT_EQ(Run(Command(L"WantSong",
                        L"{\"mid\":\"m1\",\"songname\":\"s\",\"singername\":\"k\",\"singerid\":\"9\","
                        L"\"duration\":\"200\",\"size\":\"1\",\"lSongMask\":\"5\",\"iHasCp\":\"1\"}")),
            1);
  EXPECT_EQ(Run(Command(L"NeedPublish")), 1);
  EXPECT_EQ(Run(Command(L"updatezcoin")), 1);
  EXPECT_EQ(Run(Command(L"loginExpired")), 1);
  EXPECT_EQ(Run(Command(L"Locate", L"{\"tab\":2,\"update\":1,\"url\":\"u\",\"param\":\"p\"}")), 1);
  // Posted messages need a pump before they can be counted; songs and located are filled by calls
  // on the owner, not by messages.
  songroad_test::PumpFor(20);
  ASSERT_EQ(owner_.main.Count(10077), 1);
  auto* song = reinterpret_cast<SongResourceData*>(owner_.main.Of(10077)[0].wParam);
  EXPECT_EQ(song->Mid, L"m1");
  EXPECT_EQ(song->SongMask, 5u);
  EXPECT_EQ(song->HasCP, 1);
  ASSERT_EQ(owner_.songs.size(), 1u);
  EXPECT_EQ(owner_.songs[0].SingerID, L"9");
  EXPECT_EQ(owner_.main.Count(10078), 1);
  EXPECT_EQ(owner_.main.Count(22842), 1);
  EXPECT_EQ(owner_.login.Count(10101), 1);
  EXPECT_EQ(owner_.located, std::vector<CStringW>{L"2/1/u/p"});
}

TEST_F(WorkPage, WantSongDuringALiveRoomOnlyTellsTheUser) {
  show_->OpenOnlineUrl(L"id", false);
  // The values 1 and 2 choose different texts; either one keeps 10077 from being posted.
  owner_.liveWindow = 1;
  Run(Command(L"WantSong", L"{\"mid\":\"m1\"}"));
  owner_.liveWindow = 2;
  Run(Command(L"WantSong", L"{\"mid\":\"m1\"}"));
  songroad_test::PumpFor(20);
  EXPECT_EQ(owner_.main.Count(10077), 0);
  EXPECT_EQ(owner_.messages,
            (std::vector<CStringW>{L"您正在直播，请关闭直播窗口后录歌", L"您正在观看直播，请关闭观看直播后录歌"}));
}

TEST_F(WorkPage, CommandsOfAnotherFrameOrFamilyAreIgnoredAndUnknownNamesAreNotAnswered) {
  show_->OpenOnlineUrl(L"id", false);
  EXPECT_EQ(show_->DealWebFakeAsyncJsonInfo(kFrameId + 1, Command(L"NeedPublish")), 0);
  EXPECT_EQ(show_->DealWebFakeAsyncJsonInfo(-1, Command(L"NeedPublish")), 0);
  // A known name under family 1075 is not run; Command writes 1074.
  EXPECT_EQ(Run(L"{\"cmd\":{\"value\":\"1075\",\"subcmd\":{\"value\":\"NeedPublish\",\"callback\":\"cb\"}}}"), 0);
  EXPECT_EQ(Run(Command(L"needpublish")), 0) << "names are case-sensitive";
  EXPECT_EQ(Run(L"not json"), 0);
  // Without the pump a message posted by mistake would still be queued, and the zero count would
  // prove nothing.
  songroad_test::PumpFor(20);
  EXPECT_EQ(owner_.main.Count(10078), 0);
  EXPECT_TRUE(page_.calls.empty());
  EXPECT_EQ(Run(Command(L"NeedPublish", L"{}", L"")), 1) << "no callback: handled, nothing called";
  EXPECT_TRUE(page_.calls.empty());
}

}  // namespace
