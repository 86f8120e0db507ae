// The report builders, one table of cases run under each report-channel setting against the service stand-in:
// the statistics records that reach "/w.cgi", the technical reports that reach the technical address (kind,
// values in order, header block and token query), and the web texts handed to the report library.
#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/LogRedaction.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <HBHost/ReportCommandNameMap.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <win/text.h>

#include "LogCapture.h"
#include "ReportTestSupport.h"
#include "report/CReportAVCapture.h"
#include "report/CReportDownload.h"
#include "report/CReportLiveShow.h"
#include "report/CReportLoginWeb.h"
#include "report/CReportProtocolCGI.h"
#include "report/CReportUpload.h"
#include "report/CTalloReport.h"
#include <protocol/CProtocolFeedBack.h>

namespace {

using reporttest::LibraryCall;
using reporttest::Narrow;
using reporttest::ReportPeer;
using reporttest::SentItem;
using reporttest::StatRecord;
using vocora::service::GetServerSetting;

// One row holds both the action and all that it should send. The action is a stored function, so
// building the table sends nothing; the test runs it once the reporter has started under the
// channel being tried. A row that stops early leaves the remaining members empty or zero, which
// reads as "no web text expected".
struct Case {
  const char* name;
  std::function<int()> call;
  // The statistics record (commandid empty: none), produced under the channel rule.
  StatRecord record;
  // The technical report: kind (0: none), then the type and the values.
  int kind;
  std::vector<std::string> tech;
  // True when the report is expected under every channel setting; false when only "all" and "tech"
  // let it out. The web text has its own flag of the same meaning below.
  bool techAlways;
  // The web text's command, result code and time cost (command empty: none).
  std::string webCommand;
  int webCode;
  int webCost;
  bool webAlways;
};

// Command 1 is the upload host as the command-name map read it when it was made (the setting at that time).
std::string UploadHost() {
  // Read when the table is built. Both upload rows expect this host where other rows have a fixed
  // command name, in the statistics record as well as in the web text.
  return Narrow(ReportCommandNameMap().at(1));
}

// Without scheme or port. One row appends "/httpcode" to it, another expects it alone.
std::string WebHost() {
  return "127.0.0.1";  // the stand-in's CGI base, seeded as http://127.0.0.1:<port>
}

// Every field gets a different value, so two fields swapped by a builder show up as a mismatch
// against kTrackValues.
DownloadReportInfo Track() {
  DownloadReportInfo r;
  r.nResult = 1000404;
  r.strMid = L"000vcDemo0001A";
  r.nTimeCost = 950;
  r.nDownloadTaskId = 17;
  r.strServerIp = L"127.0.0.1";
  r.nServerPort = 8080;
  r.strClientIp = L"10.0.0.2";
  r.strLocalDns = L"10.0.0.53";
  return r;
}

// The order on the wire, which is not the order in which Track() fills the fields: type 56, mid,
// result, time cost, task id, client address, server address, port, local DNS. One row of kind 1
// and one of kind 6 share it.
const std::vector<std::string> kTrackValues = {"56",       "000vcDemo0001A", "1000404", "950",      "17",
                                               "10.0.0.2", "127.0.0.1",      "8080",    "10.0.0.53"};

// Row order matters for the web texts, which are compared in the order of the calls; statistics
// and technical reports are sorted before they are compared. The lambdas copy the instance
// pointers and addresses they use, so they stay usable after this function has returned.
std::vector<Case> Cases() {
  CReportDownload* dl = CReportDownload::GetInstance();
  // ReportInitLyric turns its argument round for the statistics: 0 is expected there as result
  // code 1000104 and 1 as result code 0, while the technical report keeps the 0 or 1 as it was
  // passed.
  CReportAVCapture* av = CReportAVCapture::GetInstance();
  CReportUpload* up = CReportUpload::GetInstance();
  CReportProtocolCGI* cgi = CReportProtocolCGI::GetInstance();
  // Many live reports keep empty places for values the call does not have: ReportLiveTech2(1500,
  // 0) gives type 2, two empty texts, 1500, another empty text and 0. The 4000000000 in
  // ReportLiveTech3 is above the signed 32-bit maximum of 2147483647, so it would come out
  // negative if it were handled as a signed int.
  CReportLiveShow* live = CReportLiveShow::GetInstance();
  // The same address in two widths: the wide one goes into the builders, this one is what the
  // reports should hold, with its query unchanged.
  const std::string url = "http://127.0.0.1/fcgi-bin/fcg_feedback?g_x=1";
  const CString wurl = L"http://127.0.0.1/fcgi-bin/fcg_feedback?g_x=1";
  // Static, so the lambdas refer to this one object instead of capturing a copy, and the address
  // they pass on is still valid when the test calls them.
  static DownloadReportInfo track = Track();
  // A result can be written differently in the two channels. E_FAIL is 0x80004005:
  // ReportBuildGraph's statistics record has it as the unsigned decimal 2147500037, its technical
  // report as "0X80004005".
  return {
      // Kind 1.
      {"ReportDownloadCdnInfo", [=] { return dl->ReportDownloadCdnInfo(3, L"cdn info", 120); },
       {"cv.download.cdn.info", "3", "120", "cdn info"}, 1, {"50", "cdn info", "3", "120"}, false},
      {"ReportDownloadCdnRace", [=] { return dl->ReportDownloadCdnRace(0, L"http://127.0.0.1:1/", 80); },
       {"cv.download.cdn.race", "0", "80", "http://127.0.0.1:1/"}, 1, {"51", "http://127.0.0.1:1/", "0", "80"}, false},
      {"ReportDownloadSongInfo", [=] { return dl->ReportDownloadSongInfo(1000201, L"000vcDemo0001A", 45); },
       {"cv.download.songinfo", "1000201", "45", "000vcDemo0001A"}, 1, {"52", "000vcDemo0001A", "1000201", "45"}, false},
      {"ReportDownloadLrc", [=] { return dl->ReportDownloadLrc(1, L"abc"); },
       {"cv.download.lrc", "1", "0", "abc"}, 1, {"53", "abc", "1"}, false},
      {"ReportDownloadNote", [=] { return dl->ReportDownloadNote(0, L"m1"); },
       {"cv.download.note", "0", "0", "m1"}, 1, {"54", "m1", "0"}, false},
      {"ReportDownloadZrc", [=] { return dl->ReportDownloadZrc(1, L"m2"); },
       {"cv.download.zrc", "1", "0", "m2"}, 1, {"55", "m2", "1"}, false},
      {"ReportDownloadTrack", [=] { return dl->ReportDownloadTrack(&track); },
       {"cv.download.track", "1000404", "950", "000vcDemo0001A"}, 1, kTrackValues, false},
      {"ReportDownloadCover", [=] { return dl->ReportDownloadCover(404, L"http://img/a.jpg", 30); },
       {"cv.download.cover", "404", "30", "http://img/a.jpg"}, 1, {"57", "http://img/a.jpg", "404", "30"}, false},
      {"ReportTechCgiKind12", [=] { return dl->ReportTechCgiKind12(L"m3"); }, {}, 1, {"12", "m3", "0"}, true},
      {"ReportHttpCodeFromWeb", [=] { return dl->ReportHttpCodeFromWeb(wurl, 503); }, {}, 1, {"58", url, "503"}, true,
       WebHost() + "/httpcode", 503, 0, true},
      // Kind 2.
      {"ReportAVCaptureTech1", [=] { return av->ReportAVCaptureTech1(L"麦克风 A", L"mic-1"); }, {}, 2,
       {"1", "麦克风 A", "mic-1"}, true},
      {"ReportAVCaptureTech2", [=] { return av->ReportAVCaptureTech2(L"Speaker", L"spk-1"); }, {}, 2,
       {"2", "Speaker", "spk-1"}, true},
      {"ReportAVCaptureTech3", [=] { return av->ReportAVCaptureTech3(L"Camera", L"cam-1"); }, {}, 2,
       {"3", "Camera", "cam-1"}, true},
      {"ReportBuildGraph", [=] { return av->ReportBuildGraph(0, E_FAIL); },
       {"cv.build.graph", "0", "0", "2147500037"}, 2, {"4", "0", "0X80004005"}, false},
      {"ReportCaptureError", [=] { return av->ReportCaptureError(1000120, L"no microphone"); },
       {"cv.build.graph", "1000120", "0", "no microphone"}, 2, {"4", "1000120", "no microphone"}, false},
      {"ReportDecodeAudio original", [=] { return av->ReportDecodeAudio(1000108, L"m4", 1); },
       {"cv.decode.ori", "1000108", "0", "m4"}, 2, {"5", "1000108", "m4", "1"}, false},
      {"ReportDecodeAudio accompaniment", [=] { return av->ReportDecodeAudio(0, L"m4", 0); },
       {"cv.decode.aac", "0", "0", "m4"}, 2, {"5", "0", "m4", "0"}, false},
      {"ReportInitLyric failed", [=] { return av->ReportInitLyric(0, L"m5"); },
       {"cv.init.lyric", "1000104", "0", "0"}, 2, {"6", "0", "m5"}, false},
      {"ReportInitLyric ok", [=] { return av->ReportInitLyric(1, L"m5"); },
       {"cv.init.lyric", "0", "0", "0"}, 2, {"6", "1", "m5"}, false},
      {"ReportAVCaptureTech7", [=] { return av->ReportAVCaptureTech7(-2, L"m6"); }, {}, 2, {"7", "-2", "m6"}, true},
      {"ReportAVCaptureTech8", [=] { return av->ReportAVCaptureTech8(5); }, {}, 2, {"8", "5"}, true},
      {"ReportCgiRank", [=] { return av->ReportCgiRank(-3); }, {"cv.cgi.rank", "-3", "0", "0"}, 2, {"9", "-3"}, false},
      // Kind 3.
      {"ReportUploadResult", [=] { return up->ReportUploadResult(L"S0123", 0, L"10.0.0.2", L"127.0.0.1", 8001,
                                                                   L"10.0.0.53"); },
       {UploadHost(), "0", "0", "S0123"}, 3, {"2", "S0123", "0", "10.0.0.2", "127.0.0.1", "8001", "10.0.0.53"}, false,
       UploadHost(), 0, 0, false},
      {"ReportUploadResult cancelled", [=] { return up->ReportUploadResult(L"S0124", 1000330, L"", L"", 0, L""); },
       {UploadHost(), "1000330", "0", "S0124"}, 3, {"2", "S0124", "1000330", "", "", "0", ""}, false,
       UploadHost(), 1000330, 0, false},
      // Kind 4.
      {"ReportCgiFeedback", [=] { return cgi->ReportCgiFeedback(wurl, 0, 33); },
       {"cv.cgi.feedback", "0", "33", url}, 4, {"50", url, "0", "33"}, false},
      {"ReportCgiDownloadAlbumId", [=] { return cgi->ReportCgiDownloadAlbumId(wurl, 1000210, 34); },
       {"cv.cgi.download.albumid", "1000210", "34", url}, 4, {"51", url, "1000210", "34"}, false},
      {"ReportCgiDownloadTrack", [=] { return cgi->ReportCgiDownloadTrack(wurl, 108, 35); },
       {"cv.cgi.download.track", "108", "35", url}, 4, {"52", url, "108", "35"}, false},
      {"ReportGetProfile", [=] { return cgi->ReportGetProfile(wurl, 0, 36); },
       {"cv.profile.getprofile", "0", "36", url}, 4, {"55", url, "0", "36"}, false},
      {"ReportProtocolCgiTech", [=] { return cgi->ReportProtocolCgiTech(wurl, 1010000, 37); }, {}, 4,
       {"56", url, "1010000", "37"}, true},
      // Kind 6.
      {"ReportLiveEvent1", [=] { return live->ReportLiveEvent1(0, 1, 250); }, {"cv.live.open.web", "0", "250", "0"}, 6,
       {"1", "", "0", "", "", "1"}, false},
      {"ReportLiveTech2", [=] { return live->ReportLiveTech2(1500, 0); }, {}, 6, {"2", "", "", "1500", "", "0"}, true},
      {"ReportLiveTech3", [=] { return live->ReportLiveTech3(4000000000u, 1); }, {}, 6,
       {"3", "", "", "4000000000", "", "1"}, true},
      {"ReportLiveLoginResult", [=] { return live->ReportLiveLoginResult(-1); },
       {"cv.live.login.imsdk", "-1", "0", "0"}, 6, {"4", "", "-1", "", "", ""}, false},
      {"ReportLiveEvent5", [=] { return live->ReportLiveEvent5(1003, 1); }, {"cv.live.enter.room", "1003", "0", "0"}, 6,
       {"5", "", "1003", "", "", "1"}, false},
      {"ReportLiveTech7", [=] { return live->ReportLiveTech7(40, 1); }, {}, 6, {"7", "", "", "40", "", "1"}, true},
      {"ReportLiveTech100", [=] { return live->ReportLiveTech100(8, 2400, 16384, 0); }, {}, 6,
       {"100", "8", "2400", "16384", "", "0"}, true},
      {"ReportLiveTech101", [=] { return live->ReportLiveTech101(3600, 1489000000); }, {}, 6,
       {"101", "", "", "3600", "1489000000", "0"}, true},
      {"ReportLiveDownloadLrc", [=] { return live->ReportLiveDownloadLrc(0, L"m7"); },
       {"cv.live.download.lrc", "0", "0", "m7"}, 6, {"53", "m7", "0"}, false},
      {"ReportLiveDownloadZrc", [=] { return live->ReportLiveDownloadZrc(1, L"m7"); },
       {"cv.live.download.zrc", "1", "0", "m7"}, 6, {"55", "m7", "1"}, false},
      {"ReportLiveDownloadNote", [=] { return live->ReportLiveDownloadNote(1, L"m7"); },
       {"cv.live.download.note", "1", "0", "m7"}, 6, {"54", "m7", "1"}, false},
      {"ReportWebServiceResult", [=] { return live->ReportWebServiceResult(&track); }, {}, 6, kTrackValues, true,
       WebHost(), 1000404, 950, true},
      {"ReportLiveEvent58", [=] { return live->ReportLiveEvent58(0, L"S0456", 2, 700); },
       {"cv.live.download.output", "0", "700", "S0456"}, 6, {"58", "S0456", "0", "700", "2", "10.0.0.2"}, false},
      // Kind 7.
      {"ReportStartupTech", [=] { return CReportLoginWeb::GetInstance()->ReportStartupTech(); }, {}, 7, {"1"}, true},
  };
}

// Compared as a whole string, so the order of the pairs and the "; " between them count too.
// Version and qua are asked for at run time, so a new version number needs no change here.
std::string ExpectedCookie() {
  return "ver=" + Narrow(melodex::GetVersionValue()) + "; qua=" + Narrow(CUtil::GetQua()) + "; openid=" +
         Narrow(std::wstring(reporttest::kOpenId)) + "; openkey=" + Narrow(std::wstring(reporttest::kWebKey));
}

// The parameter is the report-channel text itself, passed unchanged to StartReporter.
class ReportBuilders : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    peer_ = &ReportPeer::Get();
    ReportPeer::SetLogin();
    auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
    // A fatal failure in SetUp makes the test framework skip the test body, so no case runs
    // without the store.
    ASSERT_NE(store, nullptr);
    store->SetString(L"ServerReport_", L"ClientIP", L"10.0.0.2");
  }
  // Borrowed from ReportPeer::Get(), so the fixture does not delete it.
  ReportPeer* peer_ = nullptr;
};

// Each row's builder is called once while the expectations for this channel are gathered; then the
// three outputs are checked in turn: statistics, technical reports, and the calls seen by the
// report library.
TEST_P(ReportBuilders, EachBuilderProducesWhatItsTableGivesUnderTheChannel) {
  const std::string channel = GetParam();
  const bool tallo = channel == "all" || channel == "tallo";
  const bool tech = channel == "all" || channel == "tech";
  const std::vector<Case> cases = Cases();

  // What earlier tests left waiting has to go out before the sequence mark is taken, or it would
  // be counted as this test's own.
  peer_->Drain();
  const int since = peer_->LastSeq();
  // The result is dropped on purpose: this clears calls recorded by earlier tests, which would
  // otherwise add to the counts at the end.
  reporttest::TakeLibraryCalls();
  ReportPeer::StartReporter(channel);
  std::vector<StatRecord> wantRecords;
  // Pointers into `cases`, which must therefore stay alive and unchanged until the last
  // comparison.
  std::vector<const Case*> wantTech;
  std::vector<std::string> wantWeb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int result = c.call();
    // Checked under every channel, so a builder whose report is held back by the setting must
    // still return non-zero.
    EXPECT_NE(result, 0) << "TRUE, or the report library's posting result";
    if (!c.record.commandid.empty() && tallo)
      wantRecords.push_back(c.record);
    if (c.kind && (c.techAlways || tech))
      wantTech.push_back(&c);
    if (!c.webCommand.empty() && (c.webAlways || tech))
      wantWeb.push_back("{\"commandid\":\"" + c.webCommand + "\", \"resultcode\":\"" + std::to_string(c.webCode) +
                        "\", \"tmcost\":\"" + std::to_string(c.webCost) + "\"}");
  }
  // StatRecords is given the same end text below; keep the two alike.
  ReportPeer::StopReporter("end-" + channel);

  std::vector<StatRecord> records = peer_->StatRecords(since, "end-" + channel);
  // Sorting both sides makes the order irrelevant, while a missing, extra or doubled record still
  // fails.
  std::sort(records.begin(), records.end());
  std::sort(wantRecords.begin(), wantRecords.end());
  EXPECT_EQ(records, wantRecords);

  // Requests may overtake each other on their way: the reports are compared as a set, each with its request.
  std::vector<SentItem> items = peer_->TechItems(since, wantTech.size());
  ASSERT_EQ(items.size(), wantTech.size());
  std::vector<std::vector<std::string>> sent, want;
  for (const SentItem& item : items) {
    const auto& f = item.fields;
    // Rebuilds the shape of a table row: data1 is the kind, and the type and values start at
    // data9. ReportDownloadLrc arrives as data1=1, data9=53, data10=abc, data11=1 and becomes {1,
    // 53, abc, 1}. The loop ends at the first number that is absent.
    std::vector<std::string> report = {f.at("data1")};
    for (size_t n = 9; f.count("data" + std::to_string(n)); ++n)
      report.push_back(f.at("data" + std::to_string(n)));
    // The kind is in `report` and also among the first six fields, hence the minus one: the four
    // entries of ReportDownloadLrc mean 6 + 4 - 1 = 9 fields. A gap in the numbering fails here,
    // as the loop stops early and the fields after the gap make the size too large.
    EXPECT_EQ(f.size(), 6 + report.size() - 1) << "data1 to data6, then the list";
    EXPECT_EQ(f.at("data2"), "21");
    EXPECT_EQ(f.at("data5"), Narrow(Cantix::VXGetGUID()));
    sent.push_back(report);
    // The header block and the token query travel with each.
    const Json::Value& request = item.request;
    EXPECT_EQ(request["headers"]["Cookie"].asString(), ExpectedCookie());
    EXPECT_EQ(request["headers"]["Referer"].asString(),
              Narrow(GetServerSetting(vocora::service::kWebBase)) + "/pcclient");
    EXPECT_EQ(request["form"]["g_tk_openkey"].asString(), reporttest::kTokenValue);
  }
  for (const Case* c : wantTech) {
    // The kind goes in front so that the row has the same shape as the rebuilt report;
    // ReportStartupTech becomes {7, 1}.
    std::vector<std::string> report = {std::to_string(c->kind)};
    report.insert(report.end(), c->tech.begin(), c->tech.end());
    want.push_back(report);
  }
  std::sort(sent.begin(), sent.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sent, want);

  // The library saw exactly these (none arriving later unseen), and the web texts in order.
  std::vector<std::string> web;
  size_t techCalls = 0;
  for (const LibraryCall& call : reporttest::TakeLibraryCalls()) {
    // Job 2 is counted as a technical report and job 3 as a web text, whose JSON is in the first
    // field. Any other job is a failure.
    EXPECT_TRUE(call.job == 2 || call.job == 3) << call.job;
    techCalls += call.job == 2;
    if (call.job == 3)
      web.push_back(Narrow(call.fields[0].second));
  }
  EXPECT_EQ(techCalls, wantTech.size());
  // Not sorted, so the order of the calls is checked. With "none" only the address-code and
  // web-service texts remain; "all" and "tech" put the two upload texts between them.
  EXPECT_EQ(web, wantWeb);
}

// "all" gives both, "tallo" only statistics, "tech" only technical reports; any other text (case counts)
// neither, but the builders marked always still send theirs.
INSTANTIATE_TEST_SUITE_P(Channels, ReportBuilders, ::testing::Values("all", "tallo", "tech", "none", "Tech"));

// Two calls with the same address, which has two keys in its query, and then every place where
// that address comes out is searched for them.
TEST(ReportBuildersSecrets, ACgiAddressCarriesItsKeysRedactedIntoStatisticsTechnicalReportAndLog) {
  ReportPeer& peer = ReportPeer::Get();
  ReportPeer::SetLogin();
  peer.Drain();
  const int since = peer.LastSeq();
  // Has to exist before the builders run, since the lines they log are part of what is checked.
  LogCapture log;
  ReportPeer::StartReporter("all");
  const CString url = L"http://127.0.0.1/fcgi-bin/fcg_login_web?g_tk_openkey=230613390&uid=7&openid=O1&openkey=K5ecret";
  CReportProtocolCGI::GetInstance()->ReportProtocolCgiTech(url, 1010000, 12);
  CReportProtocolCGI::GetInstance()->ReportCgiFeedback(url, 0, 5);
  ReportPeer::StopReporter("end-secrets");
  std::vector<StatRecord> records = peer.StatRecords(since, "end-secrets");
  // One record for two calls: ReportProtocolCgiTech sends only a technical report,
  // ReportCgiFeedback sends both kinds.
  ASSERT_EQ(records.size(), 1u);
  std::vector<SentItem> items = peer.TechItems(since, 2);
  ASSERT_EQ(items.size(), 2u);
  // data9 holds the type, so data10 is the first value, which is the address for both of these
  // builders. The two items may come in either order, which does no harm as all texts get the same
  // checks.
  std::vector<std::string> texts = {records[0].detail, items[0].fields["data10"], items[1].fields["data10"]};
  // As the logger's outputs show the line (the test sink sees it before the logger's redaction).
  for (std::wstring line : log.Texts())
    if (line.find(L"CGI上报") == 0) {
      // The loop variable is a copy, so redacting it in place leaves the captured log as it was.
      melodex::RedactSecrets(line);
      texts.push_back(Narrow(line));
    }
  // One statistics detail, two technical reports and two log lines. Without this count, a log line
  // that was never written would leave the checks below with less to look at and still pass.
  ASSERT_EQ(texts.size(), 5u);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("K5ecret"), std::string::npos) << text;
    EXPECT_EQ(text.find("230613390"), std::string::npos) << text;
    // The user fields before the key must stay readable; only the key's value gives way to a mark
    // with its length, 7 for the seven characters used here.
    EXPECT_NE(text.find("uid=7&openid=O1&openkey=<redacted len=7 md5="), std::string::npos) << text;
  }
  // Index 3 is the first log line, from ReportProtocolCgiTech, which was called first: kind 4,
  // type 56. Searching backwards from position 0 can only match at the start, so this is a prefix
  // test.
  EXPECT_EQ(texts[3].rfind("CGI上报：m_eReportType=4,strReportType=56,strUrl=http://127.0.0.1/fcgi-bin/", 0), 0u)
      << texts[3];
  EXPECT_NE(texts[3].find(",strInfo=1010000"), std::string::npos);
}

// The feedback request reports itself once its reply came: a statistics record of its command with the reply's
// code and the request's address.
TEST(ReportBuildersFeedback, TheFeedbackRequestReportsItsResultWithItsAddress) {
  ReportPeer& peer = ReportPeer::Get();
  ReportPeer::SetLogin();
  peer.Drain();
  const int since = peer.LastSeq();
  LogCapture log;
  ReportPeer::StartReporter("all");
  ASSERT_NE(CProtocolFeedBack::GetInstance()->SendFeedback(L"t", L"words"), 0);
  // The reply comes back through this thread's queue.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the start of the line without its codes, so a failed reply ends the wait at once and
  // is then caught by the stricter check below. The limit is 20 seconds of real time.
  while (!log.HasPart(L"CProtocolFeedBack::OnTaskNotifyCompleted()") && std::chrono::steady_clock::now() < until)
    reporttest::Pump();
  ASSERT_TRUE(log.HasPart(L"CProtocolFeedBack::OnTaskNotifyCompleted(), ret = 0, code = 0"));
  // Stopped only after the reply was seen, because the request makes its report when the reply is
  // handled.
  ReportPeer::StopReporter("end-feedback");
  const std::vector<StatRecord> records = peer.StatRecords(since, "end-feedback");
  // Looked up by address and not by command, so a record under the wrong command is still found
  // and shows up as a clear mismatch below.
  const auto feedback = std::find_if(records.begin(), records.end(), [](const StatRecord& r) {
    return r.detail.find("/fcgi-bin/fcg_feedback") != std::string::npos;
  });
  ASSERT_NE(feedback, records.end());
  EXPECT_EQ(feedback->commandid, "cv.cgi.feedback");
  EXPECT_EQ(feedback->resultcode, "0");
}

}  // namespace
