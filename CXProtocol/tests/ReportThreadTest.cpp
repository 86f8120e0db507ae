#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CProtocolReport.h>
#include <CXProtocol/CReportTimerDlg.h>
#include <CXProtocol/CXProtocol.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <gtest/gtest.h>

#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/LogSinkForTest.h>
#include <CantixCommon/MelodexVersion.h>

#include <win/clock.h>
#include <win/registry.h>
#include <win/text.h>

#include "ReportTestSupport.h"

using reporttest::DecodeBody;
using reporttest::Posted;
using reporttest::PostRecorder;

namespace {

class ReportThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger drops lines until it is ready; make it ready before the report thread logs anything.
    melodex::WriteLog(melodex::kLogInfo, L"ReportThreadTest start");
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
      std::lock_guard<std::mutex> hold(logLock_);
      log_.push_back(line);
    });
    CProtocolCgiBase::SetServiceRoot(L"http://report.test");
    // The notification window belongs to this (the loading) thread, as in the client.
    ZLNetwork::IZLNetworkPost* post = nullptr;
    CreateZLNetworkPostHost(&post);
  }
  void TearDown() override {
    UninitReport();
    DestroyZLNetworkPostHost();
    ZLNetworkQuit();
    melodex::SetLogSinkForTest({});
  }
  std::vector<std::wstring> Log() {
    std::lock_guard<std::mutex> hold(logLock_);
    return log_;
  }
  static std::vector<bcetest::Item> Items(const Posted& p, std::string* query = nullptr) {
    std::vector<bcetest::Item> items;
    EXPECT_TRUE(DecodeBody(p.body, &items, query)) << p.body;
    return items;
  }

  PostRecorder recorder_;
  std::mutex logLock_;
  std::vector<std::wstring> log_;
};

TEST_F(ReportThreadTest, TwoReportsRightAfterInitGoOutTogetherInOnePost) {
  EXPECT_EQ(InitReport(), 1);
  EXPECT_EQ(InitReport(), 1);
  ReportFieldList start{{L"type", L"100"}, {L"cmd", L"startapp"}};
  ReportFieldList second{{L"platform", L"99"}, {L"platform", L"98"}};
  // Posted at once: the thread's queue exists when InitReport returns.
  EXPECT_NE(SendReportNew(&start, L"Cookie: uin=1; skey=S3CRET\r\n", L"a=1"), 0);
  EXPECT_NE(SendReportNew(&second, L"Cookie: uin=1; skey=S3CRET\r\n", L"a=2&b=3"), 0);
  std::vector<Posted> posts = recorder_.Wait(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].url, "http://report.test/fcgi-bin/fcg_cvdc_report?");
  EXPECT_EQ(posts[0].headers, "Cookie: uin=1; skey=S3CRET\r\n");
  std::string query;
  std::vector<bcetest::Item> items = Items(posts[0], &query);
  // The last add's query serves the batch.
  EXPECT_EQ(query, "a=2&b=3");
  ASSERT_EQ(items.size(), 2u);
  std::vector<std::string> keys;
  for (auto& [k, v] : items[0])
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "cmd", "device_info", "os_version", "platform", "qua",
                                            "type"}));
  EXPECT_EQ(items[0]["platform"], "21");
  EXPECT_EQ(items[0]["cmd"], "startapp");
  EXPECT_EQ(items[0]["device_info"].size(), 32u);
  // The caller's field wins over the common one, and the first of a repeated key.
  EXPECT_EQ(items[1]["platform"], "99");
  EXPECT_EQ(items[1]["device_info"], items[0]["device_info"]);
  // The cookie travels in the header only: neither the body nor any log line carries it.
  EXPECT_EQ(posts[0].body.find("S3CRET"), std::string::npos);
  UninitReport();
  int infoLines = 0;
  for (const std::wstring& line : Log()) {
    EXPECT_EQ(line.find(L"S3CRET"), std::wstring::npos) << line;
    infoLines += line.find(L"CProtocolBehaviorReport::PostData(), info is: ") == 0;
  }
  EXPECT_EQ(infoLines, 2);
  // The replies came back on this thread and were counted.
  recorder_.Wait(99, 200);
  EXPECT_EQ(CProtocolBehaviorReport::Instance()->InFlight(), 0);
}

TEST_F(ReportThreadTest, ASingleReportWaitsForTheTick) {
  win::ManualClock& clock = win::InstallManualClock(1000);
  InitReport();
  ReportFieldList fields{{L"type", L"1"}};
  ASSERT_NE(SendReportNew(&fields, L"", L""), 0);
  clock.Advance(CReportTimerDlg::kDefaultInterval - 1);
  EXPECT_EQ(recorder_.Wait(1, 200).size(), 0u);
  // Every interval ticks; the first tick after the report was queued sends it.
  for (int i = 0; i < 20 && recorder_.Count() == 0; ++i) {
    clock.Advance(i == 0 ? 1 : CReportTimerDlg::kDefaultInterval);
    recorder_.Wait(1, 100);
  }
  std::vector<Posted> posts = recorder_.Wait(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Items(posts[0]).size(), 1u);
  // An empty queue at the next tick sends nothing.
  clock.Advance(CReportTimerDlg::kDefaultInterval);
  EXPECT_EQ(recorder_.Wait(2, 200).size(), 1u);
}

TEST_F(ReportThreadTest, UninitFlushesBothReportsAndLaterSendsFail) {
  InitReport();
  ReportFieldList fields{{L"type", L"1"}};
  ReportValueList values{L"x", L"y"};
  ASSERT_NE(SendReportNew(&fields, L"", L""), 0);
  ASSERT_NE(SendReportTechNew(7, &values, L"", L"q=1"), 0);
  ASSERT_NE(SendReportFromWeb(L"{\"commandid\":\"1\"}"), 0);
  EXPECT_EQ(recorder_.Count(), 0u);
  EXPECT_EQ(UninitReport(), 1);
  std::vector<Posted> posts = recorder_.Wait(2);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].url, "http://report.test/fcgi-bin/fcg_cvdc_report?");
  EXPECT_EQ(posts[1].url, "http://report.test/fcgi-bin/fcg_pctech_report?");
  std::vector<bcetest::Item> tech = Items(posts[1]);
  ASSERT_EQ(tech.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : tech[0])
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"data1", "data10", "data2", "data3", "data4", "data5", "data6", "data9"}));
  EXPECT_EQ(tech[0]["data1"], "7");
  EXPECT_EQ(tech[0]["data2"], "21");
  EXPECT_EQ(tech[0]["data9"], "x");
  EXPECT_EQ(tech[0]["data10"], "y");
  EXPECT_EQ(posts[1].body.substr(posts[1].body.size() - 4), "&q=1");
  // Stopped for good: no restart, and the senders answer 0.
  EXPECT_EQ(InitReport(), 1);
  EXPECT_EQ(SendReportNew(&fields, L"", L""), 0);
  EXPECT_EQ(SendReportTechNew(1, &values, L"", L""), 0);
  EXPECT_EQ(SendReportCantixNew(1, nullptr, L"", L""), 0);
  EXPECT_EQ(SendReportFromWeb(L"x"), 0);
  EXPECT_EQ(UninitReport(), 1);
  std::vector<std::wstring> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), L"线程退出"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), L"线程已经退出"), 2);
}

TEST_F(ReportThreadTest, BothReportsCarryTheClientsVersionIdentityAndQua) {
  // What the client sets up before it reports: its version (the defaults without a module) and its qua.
  ASSERT_TRUE(melodex::InitVersionInfo(nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t qua[] = L"V1_LNX_2";
  RegSetValueExW(key, L"qua", 0, REG_SZ, reinterpret_cast<const BYTE*>(qua), sizeof qua);
  RegCloseKey(key);
  const std::string os = win::WideToUtf8(melodex::GetOSVersion());
  const std::string guid = win::WideToUtf8(Cantix::VXGetGUID());
  InitReport();
  ReportFieldList fields{{L"type", L"1"}};
  ReportValueList values{L"x"};
  ASSERT_NE(SendReportNew(&fields, L"", L""), 0);
  ASSERT_NE(SendReportTechNew(7, &values, L"", L""), 0);
  UninitReport();
  std::vector<Posted> posts = recorder_.Wait(2);
  ASSERT_EQ(posts.size(), 2u);
  std::vector<bcetest::Item> behaviour = Items(posts[0]), tech = Items(posts[1]);
  ASSERT_EQ(behaviour.size(), 1u);
  ASSERT_EQ(tech.size(), 1u);
  struct {
    const char *behaviourKey, *techKey;
    std::string value;
  } cases[] = {
      {"os_version", "data3", os},
      {"app_version", "data4", "2.21.170.319"},
      {"device_info", "data5", guid},
      {"qua", "data6", "V1_LNX_2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(behaviour[0][c.behaviourKey], c.value) << c.behaviourKey;
    EXPECT_EQ(tech[0][c.techKey], c.value) << c.techKey;
  }
  EXPECT_EQ(os, "10.0.19045-2, ");
}

TEST_F(ReportThreadTest, AFieldNamedAsASecretIsSentButNotLogged) {
  InitReport();
  // The login-token pair of the product events among them; "g_tk_uin" and "monkey" are no secrets.
  ReportFieldList fields{{L"type", L"1"},          {L"p_skey", L"S3CRET"},  {L"g_tk_key", L"K3Y0PEN"},
                         {L"openkey", L"W3BK3Y"},  {L"key", L"PLA1NK3Y"}, {L"g_tk_uin", L"12345"},
                         {L"monkey", L"banana"}};
  ASSERT_NE(SendReportNew(&fields, L"", L""), 0);
  UninitReport();
  std::vector<Posted> posts = recorder_.Wait(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Items(posts[0])[0]["p_skey"], "S3CRET");
  EXPECT_EQ(Items(posts[0])[0]["g_tk_key"], "K3Y0PEN");
  std::wstring info;
  for (const std::wstring& line : Log()) {
    for (const wchar_t* secret : {L"S3CRET", L"K3Y0PEN", L"W3BK3Y", L"PLA1NK3Y"})
      EXPECT_EQ(line.find(secret), std::wstring::npos) << line;
    if (line.find(L"PostData(), info is: ") != std::wstring::npos)
      info = line;
  }
  for (const wchar_t* shown : {L"p_skey = <6 chars, md5 ", L"g_tk_key = <7 chars, md5 ", L"openkey = <6 chars, md5 ",
                               L"key = <8 chars, md5 ", L"g_tk_uin = 12345,", L"monkey = banana,"})
    EXPECT_NE(info.find(shown), std::wstring::npos) << shown;
}

TEST_F(ReportThreadTest, UninitWithoutAThreadLogsAndAnswersOne) {
  ReportFieldList fields{{L"type", L"1"}};
  EXPECT_EQ(SendReportNew(&fields, L"", L""), 0);
  EXPECT_EQ(UninitReport(), 1);
  std::vector<std::wstring> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), L"等待线程退出"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), L"线程已经退出"), 1);
}

TEST_F(ReportThreadTest, TechnicalAndProductReportsShareOneBatch) {
  InitReport();
  ReportValueList none;
  ReportFieldMap page{{L"web_name", L"home"}, {L"big_module", L"m"}, {L"key", L"k1"}};
  ReportFieldMap empty;
  ASSERT_NE(SendReportTechNew(3, &none, L"", L""), 0);
  ASSERT_NE(SendReportCantixNew(102, &page, L"", L""), 0);
  ASSERT_NE(SendReportCantixNew(102, &empty, L"", L""), 0);
  std::vector<Posted> posts = recorder_.Wait(1);
  ASSERT_EQ(posts.size(), 1u);
  std::vector<bcetest::Item> items = Items(posts[0]);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].size(), 6u);  // the six common fields only
  EXPECT_EQ(items[1], (bcetest::Item{{"big_module", "m"}, {"key", "k1"}, {"web_name", "home"}}));
  UninitReport();
  posts = recorder_.Wait(2);
  ASSERT_EQ(posts.size(), 2u);
  items = Items(posts[1]);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].empty());
}

TEST_F(ReportThreadTest, ABatchTooBigForOneBufferIsSplitAndAnItemThatCannotFitIsDropped) {
  InitReport();
  // Each item about 12 KB: three do not fit one 32 KB payload; the 40 KB one fits none.
  ReportValueList a{CStringW(std::wstring(12000, L'a').c_str())};
  ReportValueList b{CStringW(std::wstring(12000, L'b').c_str())};
  ReportValueList huge{CStringW(std::wstring(40000, L'h').c_str())};
  ReportValueList c{CStringW(std::wstring(12000, L'c').c_str())};
  // Batches of two: a + b fit together; huge + c do not, and huge does not fit alone.
  ASSERT_NE(SendReportTechNew(1, &a, L"", L""), 0);
  ASSERT_NE(SendReportTechNew(2, &b, L"", L""), 0);
  ASSERT_NE(SendReportTechNew(3, &huge, L"", L""), 0);
  ASSERT_NE(SendReportTechNew(4, &c, L"", L""), 0);
  UninitReport();
  recorder_.Wait(2);
  std::vector<Posted> posts = recorder_.Wait(3, 200);
  ASSERT_EQ(posts.size(), 2u);
  std::vector<bcetest::Item> first = Items(posts[0]);
  std::vector<bcetest::Item> second = Items(posts[1]);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["data1"], "4");
  bool logged = false;
  for (const std::wstring& line : Log())
    logged |= line.find(L"CProtocolReport::PostData(), item of 7 fields dropped") == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
