// The output of a take into a work and its publishing, end to end: the engine mixes the take, the window files
// the work in the works folder under a new catalogue record, and when publishing uploads it to the service
// stand-in and runs the publish-complete page; the local work goes only once that page has closed. Failures of
// the output or the upload keep the local work.
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <upload/CUploadSongs.h>
#include <win/file.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "Record/COutputProgressWnd.h"
#include "Record/CPublishCompleteWnd.h"
#include "RecordWindowsSupport.h"

namespace {

using songroad_test::PumpUntil;

const wchar_t kMid[] = L"000vcOutput01A";

bool Exists(const CString& path) {
  return !path.IsEmpty() && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}


class OutputFlow : public record_test::RecordWindowsTestT<songroad_test::ServiceTest> {
 protected:
  void SetUp() override {
    RecordWindowsTestT::SetUp();
    catalogue_ = CantixDataMgr::GetInstance();
    SongResourceData song;
    song.Mid = kMid;
    song.Name = L"Output Song";
    song.SingerName = L"Singer";
    song.Duration = L"2";
    catalogue_->CurrentUser().setMids.insert(kMid);
    catalogue_->Helper().AddResData(song);
    music_ = Dir() + "/BkgAudio.wav";
    voice_ = Dir() + "/Capture.pcm";
    ASSERT_TRUE(record_test::WriteWav(music_, record_test::RenderPcm({{1500, 62}})));
    ASSERT_TRUE(record_test::WriteFile(voice_, record_test::RenderPcm({{1500, 69}})));
    SetPublishPageFrameFactory([this](CPublishCompleteWnd*) { return std::make_unique<record_test::PageFrame>(&pageUrl_, &jsCalls_, 7); });
    // The upload queue of this test's stand-in (the queue keeps its server list from its start).
    uploads_ = std::make_unique<CUploadSongs>();
  }
  void TearDown() override {
    SetPublishPageFrameFactory({});
    uploads_.reset();
    for (const CString& pid : made_)
      if (catalogue_->FindOutputData(pid))
        catalogue_->DelOutputData(pid);
    catalogue_->DelResourceData(kMid);
    RecordWindowsTestT::TearDown();
  }
  void Fill(COutputProgressWnd& w, int type) {
    w.SetCaptureFiles(L"", win::Utf8ToWide(music_).c_str(), win::Utf8ToWide(voice_).c_str());
    w.SetMID(kMid);
    w.SetDesc(L"my take");
    w.m_nScore = 170;
    w.m_vecAllScores = {90, 80};
    w.m_nScoreRank = 4;
    w.m_bNoteValid = 1;
    w.m_nProductDuration = 2;
    w.m_nOutputType = type;
  }
  // Runs the window until it closed, noting every progress text it showed.
  bool RunToClose(COutputProgressWnd& w) {
    return PumpUntil([&] {
      if (!w.IsWindow())
        return true;
      if (hb::test::Elem e = D().TryFind(w.GetHMainWindow(), L"StaticProgress")) {
        std::string text = win::WideToUtf8(D().Text(e));
        if (!text.empty() && (texts_.empty() || texts_.back() != text))
          texts_.push_back(text);
      }
      return false;
    }, 60000);
  }
  // The percentages of the texts of the format, in order; -1 for a text of another form.
  std::vector<int> Percents(const char* verb) const {
    std::vector<int> out;
    std::regex form(std::string("(\\d+)% ") + verb + "\\.\\.\\.");
    for (const auto& t : texts_) {
      std::smatch m;
      out.push_back(std::regex_match(t, m, form) ? std::stoi(m[1]) : -1);
    }
    return out;
  }

  CantixDataMgr* catalogue_ = nullptr;
  std::string music_, voice_;
  std::wstring pageUrl_;
  int jsCalls_ = 0;
  std::vector<std::string> texts_;
  std::vector<CString> made_;
  std::unique_ptr<CUploadSongs> uploads_;
};

TEST_F(OutputFlow, SavingMakesTheWorkInTheWorksFolderWithItsRecord) {
  COutputProgressWnd w;
  Fill(w, 0);
  w.StartOutput(Owner(), L"");
  ASSERT_TRUE(w.IsWindow());
  w.StartOutput(Owner(), L"");  // a second start while open does nothing
  ASSERT_TRUE(RunToClose(w));
  CString pid = w.GetPID();
  made_.push_back(pid);
  ASSERT_FALSE(pid.IsEmpty());
  EXPECT_EQ(w.m_bCanceled, 0);
  OutputData* work = catalogue_->FindOutputData(pid);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(win::WideToUtf8(work->Postfix.GetString()), ".m4a");
  EXPECT_EQ(win::WideToUtf8(work->Name.GetString()), "Output Song");
  EXPECT_EQ(win::WideToUtf8(work->Des.GetString()), "my take");
  EXPECT_EQ(work->Score, 170u);
  EXPECT_EQ(work->AllScores, (std::vector<int32_t>{90, 80}));
  EXPECT_EQ(work->ScoreRank, 4u);
  CString path = catalogue_->GetOutputFilePath(pid);
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(std::wstring(path.GetString()).rfind(catalogue_->GetOutputPath().GetString(), 0), 0u)
      << "in the works folder";
  EXPECT_EQ(win::WideToUtf8(work->FileSize.GetString()), std::to_string(GetFileSizeByName(path)));
  EXPECT_FALSE(Exists(w.m_strTempOutputPath)) << "nothing left in the temp folder";
  EXPECT_TRUE(std::regex_match(win::WideToUtf8(w.m_strTempOutputPath.GetString()),
                               std::regex(".*/\\d+_\\d+_\\d+_\\d+_\\d+_\\d+\\.m4a")));
  // The progress ran from 0 in the saving form and never went back.
  std::vector<int> p = Percents("正在合成");
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), 0);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_GE(p.back(), 0);
  EXPECT_LE(p.back(), 100);
}

TEST_F(OutputFlow, PublishingUploadsThenThePageAndOnlyAfterItTheLocalWorkGoes) {
  COutputProgressWnd w;
  Fill(w, 1);
  CString pidSeen, pathSeen;
  bool keptWhilePageOpen = false;
  std::string title;
  D().OnWindow(L"PublishCompleteWnd", [&](hb::test::Driver& d, HWND h) {
    pidSeen = w.m_publishCompleteWnd.m_strPID;
    pathSeen = catalogue_->GetOutputFilePath(pidSeen);
    keptWhilePageOpen = Exists(pathSeen) && catalogue_->FindOutputData(pidSeen);
    w.m_publishCompleteWnd.OnDocumentComplete(false);  // the page loaded
    title = win::WideToUtf8(d.Text(d.Find(h, L"StaticTitle")));
    w.m_publishCompleteWnd.OnPageClose();
  });
  w.StartOutput(Owner(), L"");
  ASSERT_TRUE(RunToClose(w));
  ASSERT_FALSE(pidSeen.IsEmpty()) << "the publish-complete page followed the upload";
  made_.push_back(pidSeen);
  EXPECT_TRUE(keptWhilePageOpen);
  EXPECT_EQ(title, "发布成功");
  EXPECT_FALSE(Exists(pathSeen)) << "the local work went after the page closed";
  EXPECT_EQ(catalogue_->FindOutputData(pidSeen), nullptr);
  EXPECT_TRUE(w.GetPID().IsEmpty());
  // The stand-in got the work with its description; the page was told which work it was.
  Json::Value uploads = service().Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0]["sha1_ok"].asBool());
  EXPECT_EQ(uploads[0]["control_tags"]["11"].asString(), "my take");
  std::string url = win::WideToUtf8(pageUrl_);
  EXPECT_NE(url.find("/pcclient/published.html?nick="), std::string::npos) << url;
  EXPECT_NE(url.find("&cover=&type=audio&songid=000vcOutput01A&sharetype=publish&Time="), std::string::npos) << url;
  EXPECT_NE(url.find("&pub_desc=my%20take&"), std::string::npos) << url;
  EXPECT_EQ(url.find("&mediaid=&"), std::string::npos) << "the share id is in the address";
  // The upload's half ran 50..100 after production's 0..50.
  std::vector<int> p = Percents("正在上传");
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), 0);
  EXPECT_EQ(p.back(), 100);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
}

TEST_F(OutputFlow, ARefusedUploadKeepsTheLocalWork) {
  ASSERT_GT(service().AddFault(R"({"listener": "upload1", "mode": "control_reply", "code": -212})"), 0);
  COutputProgressWnd w;
  Fill(w, 1);
  std::string box;
  record_test::AnswerNextBox(D(), L"okBtn", &box);
  bool pageShown = false;
  D().OnWindow(L"PublishCompleteWnd", [&](hb::test::Driver&, HWND h) {
    pageShown = true;
    PostMessageW(h, WM_CLOSE, 0, 0);
  });
  w.StartOutput(Owner(), L"");
  ASSERT_TRUE(RunToClose(w));
  EXPECT_EQ(box, "上传出错，请修改描述信息后重试，避免敏感词汇");
  EXPECT_FALSE(pageShown);
  CString pid = w.GetPID();
  made_.push_back(pid);
  ASSERT_FALSE(pid.IsEmpty());
  ASSERT_NE(catalogue_->FindOutputData(pid), nullptr) << "the work stays in the catalogue";
  EXPECT_TRUE(Exists(catalogue_->GetOutputFilePath(pid)));
}

TEST_F(OutputFlow, MissingTakeFilesAreReportedAndNothingIsMade) {
  COutputProgressWnd w;
  Fill(w, 0);
  w.SetCaptureFiles(L"", win::Utf8ToWide(music_).c_str(), (WDir() + L"/gone.pcm").c_str());
  std::string box;
  record_test::AnswerNextBox(D(), L"okBtn", &box);
  w.StartOutput(Owner(), L"");
  D().Pump();
  EXPECT_EQ(box, "保存到本地失败");
  EXPECT_FALSE(w.IsWindow());
  EXPECT_TRUE(w.GetPID().IsEmpty());
}

// Holds the engine's output thread in its first progress report until the test lets it go, so that the user's
// cancel surely comes while production runs.
class HeldOutputWnd : public COutputProgressWnd {
 public:
  HRESULT OnOutputProgress(float fraction) override {
    COutputProgressWnd::OnOutputProgress(fraction);
    std::unique_lock<std::mutex> hold(lock_);
    reported_ = true;
    cv_.notify_all();
    cv_.wait(hold, [this] { return released_; });
    return S_OK;
  }
  void LetGo() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    cv_.notify_all();
  }
  bool Reported() {
    std::lock_guard<std::mutex> hold(lock_);
    return reported_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool reported_ = false, released_ = false;
};

TEST_F(OutputFlow, CancelAskedNoGoesOnAndYesStopsEverything) {
  ASSERT_TRUE(record_test::WriteFile(voice_, record_test::RenderPcm({{20000, 69}})));
  ASSERT_TRUE(record_test::WriteWav(music_, record_test::RenderPcm({{20000, 62}})));
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    HeldOutputWnd w;
    struct LetGoAtEnd {
      HeldOutputWnd& w;
      ~LetGoAtEnd() { w.LetGo(); }
    } letGo{w};
    Fill(w, 0);
    w.StartOutput(Owner(), L"");
    ASSERT_TRUE(w.IsWindow());
    HWND h = w.GetHMainWindow();
    // The engine's progress follows the clock, which stands still here: its one report comes after encoding,
    // before the work is done.
    ASSERT_TRUE(PumpUntil([&] { return w.Reported(); }));
    D().Pump();
    BOOL hidden = TRUE;
    CComQIPtr<IHBFrame>(D().Find(h, L"ProcessFrame").el.p)->get_Hidden(&hidden);
    EXPECT_FALSE(hidden) << "1424 showed the progress part";
    std::string question;
    D().OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND box) {
      question = win::WideToUtf8(d.Text(d.Find(box, L"text")));
      d.Click(d.Find(box, yes ? L"okBtn" : L"cancelBtn"));
      w.LetGo();  // the engine goes on (paused) and is stopped or resumed as the answer says
      if (IsWindow(box))
        PostMessageW(box, WM_CLOSE, 0, 0);
    });
    D().Click(D().Find(h, L"BtnCancel"));
    EXPECT_EQ(question, "确定要取消吗？");
    if (yes) {
      EXPECT_FALSE(w.IsWindow()) << "closed at once";
      EXPECT_EQ(w.m_bCanceled, 1);
      EXPECT_TRUE(w.GetPID().IsEmpty());
      D().Pump();
      EXPECT_TRUE(w.GetPID().IsEmpty()) << "nothing is filed after the stop";
      EXPECT_FALSE(Exists(w.m_strTempOutputPath)) << "and nothing is left in the temp folder";
    } else {
      ASSERT_TRUE(RunToClose(w)) << "the paused production goes on to its end";
      EXPECT_EQ(w.m_bCanceled, 0);
      made_.push_back(w.GetPID());
      EXPECT_NE(catalogue_->FindOutputData(w.GetPID()), nullptr);
    }
  }
}

TEST_F(OutputFlow, TheUploadTimerOnlyLogs) {
  ASSERT_GT(service().AddFault(R"({"listener": "upload1", "mode": "hang_after_control"})"), 0);
  // The upload's own time-out (5 s in the seed) lies past the minute this test moves the clock, or the upload
  // would end with its error box as soon as its thread looks at the clock.
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  ASSERT_NE(store, nullptr);
  store->SetInt(vocora::service::kServerDomain, vocora::service::kUploadTimeOut, 600);
  COutputProgressWnd w;
  Fill(w, 1);
  w.StartOutput(Owner(), L"");
  ASSERT_TRUE(PumpUntil([&] { return w.RunningTimers().count(COutputProgressWnd::kUploadTimer) == 1; }));
  TakeLines();
  D().Advance(59990);
  EXPECT_EQ(CountWith(TakeLines(), L"100s output超时"), 0);
  D().Advance(20);
  EXPECT_EQ(CountWith(TakeLines(), L"COutputProgressWnd::OnTimer(), 100s output超时"), 1);
  EXPECT_TRUE(w.IsWindow()) << "the upload is not stopped";
  made_.push_back(w.GetPID());
  w.CancelAll();
  EXPECT_FALSE(w.IsWindow());
  EXPECT_NE(catalogue_->FindOutputData(made_.back()), nullptr) << "a cancelled upload keeps the work";
}

}  // namespace
