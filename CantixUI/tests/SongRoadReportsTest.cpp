// What the song road's requests report, as the report builders send it: the statistics records that reach the
// service stand-in (the reports' own peer), with the request's address redacted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolDownloadAlbum.h>
#include <protocol/CProtocolGetAlbumID.h>

#include <win/text.h>

#include "ReportTestSupport.h"
#include "SongRoadSupport.h"
#include "testing/TestHome.h"

namespace {

using reporttest::ReportPeer;
using reporttest::StatRecord;
using songroad_test::MessageRecorder;
using songroad_test::PumpUntil;

// A nonzero return from a request only shows that it went out; its outcome comes later as a
// message to the recorder. The statistics are therefore read after both waits are over and the
// reporter has stopped.
TEST(SongRoadReports, AnAlbumIdAndAnAlbumPictureReachTheStatisticsAsTheirBuildersSendThem) {
  ReportPeer& peer = ReportPeer::Get();
  ReportPeer::SetLogin();
  peer.Drain();
  // Taken after the drain and handed to StatRecords below, so records from earlier cases in the
  // same process do not count here.
  const int since = peer.LastSeq();
  ReportPeer::StartReporter("all");

  MessageRecorder window;
  CProtocolGetAlbumID album;
  album.RegNotifyWnd(window.hwnd());
  ASSERT_NE(album.GetAlbumID(L"000vcDemo0001A"), 0);
  ASSERT_NE(album.GetAlbumID(L"000vcNoSuchSong"), 0);
  // The known and the unknown song both answer with this message, so two are awaited, in whichever
  // order they come.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_ALBUM_ID) == 2; }));

  const std::string folder = vocora::testing::MakeTempDir("album");
  // A fresh folder keeps an older file from standing at this path, which the report is expected to
  // carry as its detail.
  const std::wstring missing = win::Utf8ToWide(folder + "/missing.jpg");
  CProtocolDownloadAlbum picture;
  picture.RegNotifyWnd(window.hwnd());
  const CStringW address =
      CStringW(win::Utf8ToWide(peer.service().Url("img")).c_str()) + vocora::service::kAlbumPicturePath + L"/z/z/none.jpg";
  ASSERT_NE(picture.GetCompete(address, CStringW(missing.c_str())), 0);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_PROTOCOL_ALBUM_PICTURE) == 1; }));

  ReportPeer::StopReporter("end-songroad");
  std::vector<StatRecord> records = peer.StatRecords(since, "end-songroad");
  std::vector<std::string> albumCodes;
  // Both stay empty when no cover record arrived, which makes the comparisons at the end fail.
  std::string coverCode, coverDetail;
  for (const StatRecord& r : records) {
    if (r.commandid == "cv.cgi.download.albumid") {
      albumCodes.push_back(r.resultcode);
      // The address of the request, its token redacted.
      EXPECT_NE(r.detail.find("/fcgi-bin/fcg_album_id?"), std::string::npos) << r.detail;
      EXPECT_EQ(r.detail.find(reporttest::kTokenValue), std::string::npos) << r.detail;
    }
    if (r.commandid == "cv.download.cover") {
      coverCode = r.resultcode;
      coverDetail = r.detail;
    }
  }
  // The two replies have no fixed order. Sorted as text, "0" comes before "1000210", and comparing
  // whole vectors also proves that there were exactly two records.
  std::sort(albumCodes.begin(), albumCodes.end());
  EXPECT_EQ(albumCodes, (std::vector<std::string>{"0", "1000210"}));
  EXPECT_EQ(coverCode, "1000404");
  EXPECT_EQ(coverDetail, win::WideToUtf8(missing));
}

}  // namespace
