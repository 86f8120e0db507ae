// The hand-over of a take: saving and publishing through the output window (scripted here), the questions around
// it, and the score-rank tip's window of time.
#include <gtest/gtest.h>

#include <CantixCommon/FilePath.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include "Record/RecordCompanionsDefault.h"
#include "RecordTestSupport.h"

namespace record_test {
namespace {

// The output and publish windows as the dialog meets them: what they were given, and scripted answers.
class ScriptedCompanions : public CRecordCompanionsDefault {
 public:
  BOOL OutputBusy() override { return busy; }
  RecordOutputResult RunOutput(HWND, const RecordOutputJob& job) override {
    jobs.push_back(job);
    // The take's files are there while the work is made.
    filesThere = melodex::PathFileExistsW(job.strVoicePcm.GetString()) &&
                 melodex::PathFileExistsW(job.strAccompanyWav.GetString());
    return result;
  }
  BOOL RunPublishSettings(HWND, const CStringW&, CStringW* desc) override {
    *desc = L"my song";
    return publish;
  }
  void ShowRankTip(HWND, const CStringW& tips, int total, int rank) override { rankTips.push_back({tips, total, rank}); }

  BOOL busy = FALSE;
  BOOL publish = TRUE;
  bool filesThere = false;
  RecordOutputResult result;
  std::vector<RecordOutputJob> jobs;
  struct Tip {
    CStringW tips;
    int total, rank;
  };
  std::vector<Tip> rankTips;
};

class HandOver : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    if (HasFatalFailure())
      return;
    auto scripted = std::make_unique<ScriptedCompanions>();
    companions_ = scripted.get();
    dlg_->SetCompanions(std::move(scripted));
  }
  // A take recorded to the end of the song, in the preview.
  bool ToPreview() {
    if (!StartAndRecord())
      return false;
    Until([&] { return dlg_->GetCapture()->GetBkgMusicPosition() > 0.5; }, 10000);
    dlg_->GetCapture()->SeekBkgMusic(dlg_->GetCapture()->GetBkgMusicDuration() - 1.0);
    return Until([&] { return dlg_->GetFrame() == 5; }, 20000);
  }
  ScriptedCompanions* companions_ = nullptr;
};

TEST_F(HandOver, ASavedTakeBecomesAWorkAndTheWindowCloses) {
  ASSERT_TRUE(ToPreview());
  companions_->result.strPid = L"pid-1";
  answers_ = {2};  // "成功保存为本地作品": not played now
  driver_->Click(Find(L"Slider_CaptureOffset"), hb::test::Button::Left);
  driver_->Click(Find(L"Preview_BtnToLocal"));
  ASSERT_EQ(companions_->jobs.size(), 1u);
  const RecordOutputJob& job = companions_->jobs[0];
  EXPECT_TRUE(companions_->filesThere);
  EXPECT_EQ(job.nOutputType, 0);
  EXPECT_EQ(job.strMid, CStringW(kMid));
  EXPECT_EQ(job.strVoicePcm, dlg_->GetVoicePcm());
  EXPECT_GT(job.nProductDuration, 15000);
  EXPECT_EQ(job.nVoiceDelayMs, 0) << "the offset slider's middle";
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "成功保存为本地作品");
  EXPECT_EQ(boxes_.back().caption, "保存成功");
  EXPECT_EQ(dlg_->GetFrame(), 0);
  EXPECT_FALSE(dlg_->HasTake());
  EXPECT_EQ(dlg_->GetPreviewState(), 0);
}

TEST_F(HandOver, ACancelledOutputKeepsThePreviewAndTheTake) {
  ASSERT_TRUE(ToPreview());
  companions_->result.bCanceled = 1;
  driver_->Click(Find(L"Preview_BtnToLocal"));
  ASSERT_EQ(companions_->jobs.size(), 1u);
  EXPECT_EQ(dlg_->GetFrame(), 5);
  EXPECT_TRUE(dlg_->HasTake()) << "closing still asks before the take is dropped";
  EXPECT_TRUE(boxes_.empty());
  answers_ = {2};
  EXPECT_FALSE(dlg_->CloseRecord());
  EXPECT_EQ(boxes_.back().text, "关闭录制界面将舍弃已完成的录制，是否确认关闭？");
  EXPECT_EQ(dlg_->GetFrame(), 5);
}

TEST_F(HandOver, AnOutputWithoutResultSaysSoAndAnotherOutputRefusesASecond) {
  ASSERT_TRUE(ToPreview());
  driver_->Click(Find(L"Preview_BtnToLocal"));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, "文件编码失败，错误码[1000106]");
  EXPECT_EQ(dlg_->GetFrame(), 0);

  // A new song while another work is being made: refused, nothing changes.
  companions_->busy = TRUE;
  dlg_->StartSong(kMid, L"", L"Morning Scale");
  EXPECT_EQ(boxes_.back().text, "正在输出另一作品，请稍候");
  EXPECT_EQ(boxes_.back().caption, "忙碌");
  songroad_test::PumpFor(200);
  EXPECT_EQ(dlg_->GetFrame(), 0);
}

TEST_F(HandOver, PublishingHandsTheTextToTheOutput) {
  ASSERT_TRUE(ToPreview());
  // The service's rank reply comes while the tip may show; an unscored take (total 1) never opens it.
  ASSERT_TRUE(Until([&] { return Requests("/fcgi-bin/fcg_rank_beat").size() > 0; }, 10000));
  songroad_test::PumpFor(200);
  EXPECT_TRUE(companions_->rankTips.empty());

  companions_->result.strPid = L"pid-2";
  driver_->Click(Find(L"Preview_BtnShare"));
  ASSERT_EQ(companions_->jobs.size(), 1u);
  EXPECT_EQ(companions_->jobs[0].nOutputType, 1);
  EXPECT_EQ(companions_->jobs[0].strDesc, CStringW(L"my song"));
  EXPECT_EQ(dlg_->GetFrame(), 0);
}

}  // namespace
}  // namespace record_test
