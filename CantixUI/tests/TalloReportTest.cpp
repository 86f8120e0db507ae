// The statistics reporter against the service stand-in's "/w.cgi": when it sends (the five-minute timer on the
// manual clock, the tenth record, the stop), what one request carries and how, and the head of the request.
#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/UrlEncoding.h>
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include <testing/TestHome.h>
#include <win/text.h>
#include <win/window.h>

#include "LogCapture.h"
#include "ReportTestSupport.h"
#include "report/CTalloReport.h"

namespace {

using reporttest::Narrow;
using reporttest::Pump;
using reporttest::ReportPeer;
using reporttest::StatRecord;

CTalloReport* Reporter() {
  return CTalloReport::GetInstance();
}

// The version record of the client library, as the file carries it.
std::string LibraryVersion() {
  const std::wstring path = win::Utf8ToWide(vocora::testing::ProgramDir() + "/libCantixUI.so");
  unsigned a = 0, b = 0, c = 0, d = 0;
  melodex::GetWholeFileVersion(path.c_str(), a, b, c, d);  // FALSE by design: the numbers tell
  EXPECT_NE(a + b + c + d, 0u);
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

std::string Encoded(const std::wstring& text) {
  CString out = text.c_str();
  melodex::URLEncode(out);
  return Narrow(out);
}

// Requests of "/w.cgi" after `since`, once there are `count`.
Json::Value StatRequests(int since, size_t count) {
  return ReportPeer::Get().WaitFor("/w.cgi", since, [&](const Json::Value& r) { return r.size() >= count; });
}

class TalloReport : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = &ReportPeer::Get();
    // Whatever an earlier case left queued goes out first.
    peer_->Drain();
    since_ = peer_->LastSeq();
  }
  void TearDown() override { Reporter()->Stop(); }

  ReportPeer* peer_ = nullptr;
  int since_ = 0;
};

TEST_F(TalloReport, SendsItsQueueEveryFiveMinutesOfTheClockFieldByFieldInOneRequest) {
  ReportPeer::StartReporter("all");
  const int64_t before = time(nullptr);
  ASSERT_TRUE(Reporter()->AddReport(2, 1, 0, L"a b&c"));
  ASSERT_TRUE(Reporter()->AddReport(3, 0, 15, L"000vcDemo0001A"));
  peer_->Advance(CTalloReport::kFlushInterval - 1);
  // Queued a millisecond before the tick: it must go out with the other two, in the tick's one request.
  ASSERT_TRUE(Reporter()->AddReport(4, -5, 950, L"x"));
  const int64_t after = time(nullptr);
  peer_->Advance(1);
  Json::Value requests = StatRequests(since_, 1);
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0]["body"].asString();
  const size_t fields = body.find("&key=commandid,resultcode,tmcost,detail,stime&");
  ASSERT_NE(fields, std::string::npos) << body;
  // All names first (not encoded), then all codes, costs, details (encoded) and start times.
  std::string rest = body.substr(fields + 46);
  const std::string s1 = requests[0]["records"][0]["stime"].asString();
  EXPECT_EQ(rest,
            "1_1=cv.download.lrc&2_1=cv.download.zrc&3_1=cv.download.track&1_2=1&2_2=0&3_2=-5&1_3=0&2_3=15&3_3=950"
            "&1_4=a+b%26c&2_4=000vcDemo0001A&3_4=x&1_5=" +
                s1 + "&2_5=" + requests[0]["records"][1]["stime"].asString() +
                "&3_5=" + requests[0]["records"][2]["stime"].asString());
  EXPECT_EQ(requests[0]["records"][0]["detail"].asString(), "a b&c");
  for (const Json::Value& r : requests[0]["records"]) {
    EXPECT_GE(std::stoll(r["stime"].asString()), before);
    EXPECT_LE(std::stoll(r["stime"].asString()), after);
  }
  EXPECT_EQ(requests[0]["method"].asString(), "POST");

  // The timer goes on: five minutes later the next record goes out alone.
  ASSERT_TRUE(Reporter()->AddReport(7, 0, 40, L"next"));
  peer_->Advance(CTalloReport::kFlushInterval);
  requests = StatRequests(since_, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["records"].size(), 1u);
  EXPECT_EQ(requests[1]["records"][0]["commandid"].asString(), "cv.download.songinfo");
}

TEST_F(TalloReport, TheTenthRecordSendsTheQueueAtOnce) {
  ReportPeer::StartReporter("all");
  for (int i = 1; i <= 10; ++i)
    ASSERT_TRUE(Reporter()->AddReport(8, i, 0, CString(std::to_wstring(i).c_str())));
  Json::Value requests = StatRequests(since_, 1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0]["records"].size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(requests[0]["records"][i]["resultcode"].asString(), std::to_string(i + 1));
}

TEST_F(TalloReport, RecordsQueuedWhileStoppedWaitForTheFirstFlushAfterStartAndGoInOneRequest) {
  // Stopped: wake-ups go nowhere, however many records wait.
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(Reporter()->AddReport(9, 404, i, L"http://img/cover.jpg"));
  peer_->Advance(2 * CTalloReport::kFlushInterval);
  const int stoppedUntil = peer_->LastSeq();
  ReportPeer::StartReporter("all");
  // The next record finds twelve waiting: one request with all thirteen.
  ASSERT_TRUE(Reporter()->AddReport(9, 404, 12, L"http://img/cover.jpg"));
  Json::Value requests = StatRequests(since_, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(requests[0]["seq"].asInt(), stoppedUntil);
  ASSERT_EQ(requests[0]["records"].size(), 13u);
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(requests[0]["records"][i]["tmcost"].asString(), std::to_string(i));
}

TEST_F(TalloReport, StopSendsWhatIsQueuedInOneLastRequestAndEndsItsWindow) {
  ReportPeer::StartReporter("all");
  ASSERT_TRUE(Reporter()->AddReport(23, 1000107, 0, L"000vcDemo0002B"));
  ASSERT_TRUE(Reporter()->AddReport(24, 0, 0, L"000vcDemo0002B"));
  Reporter()->Stop();
  EXPECT_FALSE(IsWindow(FindWindowW(L"VocoraTalloReportWnd", nullptr)));
  Json::Value requests = StatRequests(since_, 1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0]["records"].size(), 2u);
  EXPECT_EQ(requests[0]["records"][0]["commandid"].asString(), "cv.decode.aac");
  EXPECT_EQ(requests[0]["records"][1]["commandid"].asString(), "cv.decode.ori");
  // Stop twice, or without a thread: nothing happens.
  Reporter()->Stop();
}

TEST_F(TalloReport, UnknownCommandIsRefusedWithTheAssertionLine) {
  LogCapture log;
  EXPECT_FALSE(Reporter()->AddReport(37, 0, 0, L"0"));
  EXPECT_FALSE(Reporter()->AddReport(0, 0, 0, L"0"));
  EXPECT_TRUE(log.Has(L"Assert failed!! File:TalloReport, line:130, operation:0", 4));
  ReportPeer::StartReporter("all");
  ReportPeer::StopReporter("end");
  EXPECT_TRUE(peer_->StatRecords(since_, "end").empty());
}

TEST_F(TalloReport, KeysAndTokensInADetailNeverReachTheServiceOrTheLog) {
  LogCapture log;
  ReportPeer::StartReporter("all");
  ASSERT_TRUE(Reporter()->AddReport(
      10, 0, 12, L"http://cgi/fcgi-bin/fcg_login_web?g_tk_openkey=230613390&uid=7&openid=O&openkey=K5ecret"));
  ReportPeer::StopReporter("end");
  std::vector<StatRecord> records = peer_->StatRecords(since_, "end");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].detail.find("K5ecret"), std::string::npos) << records[0].detail;
  EXPECT_EQ(records[0].detail.find("230613390"), std::string::npos) << records[0].detail;
  EXPECT_NE(records[0].detail.find("uid=7&openid=O&openkey=<redacted len=7"), std::string::npos) << records[0].detail;
  bool logged = false;
  for (const std::wstring& line : log.Texts()) {
    EXPECT_EQ(line.find(L"K5ecret"), std::wstring::npos) << Narrow(line);
    logged |= line.find(L"TalloReport::SendCgiGet( appid=1000176&") == 0;
  }
  EXPECT_TRUE(logged);
}

// One case, in this order, because the head's user id stays once known.
TEST_F(TalloReport, TheHeadIsBuiltAgainUntilTheUserIsKnownAndEachValueIsEncodedOnce) {
  ReportPeer::SetLogin(L"");
  const std::string version = LibraryVersion();
  const std::wstring device = melodex::GetOSVersion();
  const std::string head = "appid=1000176&releaseversion=VIZ_WINDOWS_" + version + "&build=" + version +
                           "&qua=" + Encoded(CUtil::GetQua()) + "&touin=%s&frequency=%s&device=" + Encoded(device) +
                           "&key=commandid,resultcode,tmcost,detail,stime&1_1=";
  auto expected = [&](const std::string& touin, const std::string& frequency) {
    std::string text = head;
    text.replace(text.find("%s"), 2, touin);
    text.replace(text.find("%s"), 2, frequency);
    return text;
  };
  auto flushOnce = [&](const std::string& frequency, const std::string& end) {
    const int since = peer_->LastSeq();
    ReportPeer::StartReporter("tech", frequency);
    EXPECT_EQ(Narrow(Reporter()->GetReportChannel()), "tech");
    ReportPeer::StopReporter(end);
    Json::Value requests;
    peer_->StatRecords(since, end, &requests);
    EXPECT_EQ(requests.size(), 1u);
    return requests.size() == 1 ? requests[0]["body"].asString() : std::string();
  };

  // Nobody logged in, no "frequency": the default 1 and an empty touin, rebuilt at each flush.
  std::string body = flushOnce("", "end1");
  EXPECT_EQ(body.rfind(expected("", "1"), 0), 0u) << body;
  // "abc" is no number: 0. The head is built again (nobody known yet), the device encoded once, not twice.
  body = flushOnce("abc", "end2");
  EXPECT_EQ(body.rfind(expected("", "0"), 0), 0u) << body;
  EXPECT_EQ(body.find("%25"), std::string::npos) << body;
  // After the login the user's muid; later flushes keep that head.
  ReportPeer::SetLogin(L"M 1");
  body = flushOnce("", "end3");
  EXPECT_EQ(body.rfind(expected("M+1", "0"), 0), 0u) << body;
  ReportPeer::SetLogin(L"M2");
  body = flushOnce("7", "end4");
  EXPECT_EQ(body.rfind(expected("M+1", "0"), 0), 0u) << body;
  ReportPeer::SetLogin(L"");
}

}  // namespace
