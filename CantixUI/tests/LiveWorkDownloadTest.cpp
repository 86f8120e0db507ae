// The live rooms' work downloads against the local service stand-in: a work's audio from its video address into
// "<share id>.aac" with the lyric of its song, the same share id twice, the song information of two works of one
// song, and the failures that reach the room as 22841 with 1000215 and no record.
#include <gtest/gtest.h>

#include <string>

#include <CantixCommon/FilePath.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CLiveShowDownloadOutput.h>
#include <win/file.h>
#include <win/text.h>

#include "SongRoadSupport.h"

namespace songroad_test {
namespace {

const wchar_t kShareAudio[] = L"S00000000000000A1";  // of song 000vcDemo0001A, no video address
const wchar_t kShareVideo[] = L"S00000000000000B2";  // of song 000vcDemo0003C, both addresses

class LiveWorkDownload : public ServiceTest {
 protected:
  void SetUp() override {
    seed_.cdnInfo = true;
    ServiceTest::SetUp();
    if (HasFatalFailure())
      return;
    manager_ = std::make_unique<CLiveShowDownloadOutput>();
    manager_->RegNotifyWnd(window_.hwnd());
    temp_ = CantixDataMgr::GetInstance()->GetTempPath();
  }
  void TearDown() override {
    manager_.reset();
    // The works' files would let later cases of this process take them from the cache.
    for (const wchar_t* share : {kShareAudio, kShareVideo})
      for (const wchar_t* tail : {L".aac", L".aac.zlfpd2"})
        DeleteFileW((temp_ + share + tail).GetString());
    ServiceTest::TearDown();
  }
  int Ends() { return window_.Count(WM_PROTOCOL_OUTPUT_DOWNLOAD); }
  const Posted& End() { return *window_.Last(WM_PROTOCOL_OUTPUT_DOWNLOAD); }

  MessageRecorder window_;
  std::unique_ptr<CLiveShowDownloadOutput> manager_;
  CStringW temp_;
};

TEST_F(LiveWorkDownload, AWorkWithBothAddressesComesFromItsVideoAddressWithItsSongsLyric) {
  DeleteFileW((temp_ + L"000vcDemo0003C.zrc").GetString());
  manager_->StartDownloadOutput(L"000vcDemo0003C", kShareVideo, L"ugc1");
  EXPECT_EQ(manager_->m_strShareID, kShareVideo);
  EXPECT_EQ(manager_->m_strUgcID, L"ugc1");
  ASSERT_TRUE(PumpUntil([&] { return Ends() > 0; }, 30000));
  ASSERT_EQ(End().Code(), 0);
  const OutputDownloadInfo& done = End().As<OutputDownloadInfo>();
  EXPECT_EQ(done.strShareId, kShareVideo);
  EXPECT_EQ(done.strLocalFile, temp_ + kShareVideo + L".aac");
  EXPECT_GT(GetFileSizeByName(temp_ + kShareVideo + L".aac"), 0u);
  // Fetched from the detail's video address, not its play address.
  Json::Value detail = service().Catalogue()["works"][1];
  EXPECT_GE(Requests(detail["video"].asString()).size(), 1u);
  EXPECT_EQ(Requests(detail["audio"].asString()).size(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return melodex::PathFileExistsW(temp_ + L"000vcDemo0003C.zrc") != FALSE; }));
  EXPECT_EQ(ReadFile(win::ToNativePath((temp_ + L"000vcDemo0003C.zrc").GetString())).rfind("[offset:0]\n", 0), 0u);
}

TEST_F(LiveWorkDownload, TheSameShareIdTwiceEndsOnce) {
  manager_->StartDownloadOutput(L"000vcDemo0001A", kShareAudio, L"");
  CLiveShowDownloadOutputTask* first = manager_->FindTask(kShareAudio);
  manager_->StartDownloadOutput(L"000vcDemo0001A", kShareAudio, L"");
  EXPECT_NE(manager_->FindTask(kShareAudio), nullptr);
  EXPECT_NE(first, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Ends() > 0; }, 30000));
  PumpFor(500);
  EXPECT_EQ(Ends(), 1);
  EXPECT_EQ(End().Code(), 0);
  EXPECT_EQ(End().As<OutputDownloadInfo>().strShareId, kShareAudio);
}

TEST_F(LiveWorkDownload, TheSongInformationOfTwoWorksOfOneSongGoesToTheFirstShareId) {
  // Their details fail, so both keep the song they were started with.
  ASSERT_NE(service().AddFault(R"({"cgi": "fcg_work_detail", "mode": "reply", "code": 1, "subcode": -9})"), 0);
  manager_->StartDownloadOutput(L"000vcDemo0001A", kShareVideo, L"");
  manager_->StartDownloadOutput(L"000vcDemo0001A", kShareAudio, L"");
  ASSERT_TRUE(PumpUntil([&] { return Ends() == 2; }));
  auto* info = new ProtocolSongInfo;
  info->m_strCantixMid = L"000vcDemo0001A";
  ASSERT_TRUE(PostMessageW(manager_->m_hWnd, WM_PROTOCOL_SONG_INFO, 0, reinterpret_cast<LPARAM>(info)));
  PumpFor(100);
  EXPECT_EQ(manager_->FindTask(kShareAudio)->m_nSongInfoReplies, 1);
  EXPECT_EQ(manager_->FindTask(kShareVideo)->m_nSongInfoReplies, 0);
}

TEST_F(LiveWorkDownload, FailuresReachTheRoomAs1000215WithoutARecord) {
  struct Case {
    const char* what;
    const char* fault;
    const wchar_t* shareId;
  } cases[] = {
      {"the detail fails", R"({"cgi": "fcg_work_detail", "mode": "reply", "code": 1, "subcode": -404})", kShareAudio},
      {"no such work", nullptr, L"S0000000000000ZZ9"},
      {"a share id that cannot name a file", nullptr, L"../../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Clear();
    service().ClearFaults();
    if (c.fault) {
      ASSERT_NE(service().AddFault(c.fault), 0);
    }
    manager_->StartDownloadOutput(L"000vcDemo0001A", c.shareId, L"");
    ASSERT_TRUE(PumpUntil([&] { return Ends() > 0; }));
    EXPECT_EQ(End().Code(), kResultOutputInfoFailed);
    EXPECT_EQ(End().lParam, 0);
  }
}

TEST_F(LiveWorkDownload, ADetailWithoutAnyAddressEndsTheWork) {
  ASSERT_NE(service().AddFault(R"({"cgi": "fcg_work_detail", "mode": "hang", "ms": 5000})"), 0);
  manager_->StartDownloadOutput(L"000vcDemo0001A", kShareAudio, L"");
  auto* detail = new OutputInfo;
  detail->strShareId = kShareAudio;
  detail->strMid = L"000vcDemo0001A";
  ASSERT_TRUE(PostMessageW(manager_->m_hWnd, WM_PROTOCOL_OUTPUT_INFO, 0, reinterpret_cast<LPARAM>(detail)));
  ASSERT_TRUE(PumpUntil([&] { return Ends() > 0; }));
  EXPECT_EQ(End().Code(), kResultOutputInfoFailed);
  EXPECT_EQ(End().lParam, 0);
}

}  // namespace
}  // namespace songroad_test
