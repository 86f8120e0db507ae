// The token query and the header block of every report, the product events and the live-room product reports:
// what the report library is handed (in order) and what reaches the service stand-in.
#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolText.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <win/text.h>
#include <win/thread.h>

#include "LogCapture.h"
#include "ReportTestSupport.h"
#include "report/CReportLiveShow.h"
#include "report/CTechReport.h"
#include "report/CVXReport.h"

namespace {

using reporttest::LibraryCall;
using reporttest::Narrow;
using reporttest::ReportPeer;
using reporttest::SentItem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks the login token, the header block, the product events and the live-room reports at two
// points: the fields handed to the report library, read back with TakeLibraryCalls, and the items
// that reach the service peer. PutLogin sets the login from which token and cookie are made;
// CookieValue and Header build the expected text. The peer, its manual clock, the login and the
// report singletons are shared between cases. The cases that read items at the service therefore
// settle earlier traffic, note the last sequence number and empty the call list first, and a case
// that changes the login puts the standard one back.
IStatusMgrHost* Manager() {
  return reporttest::StatusManager();
}

// Replaces the whole login, which later cases also see; a case that calls this ends with
// ReportPeer::SetLogin.
void PutLogin(const wchar_t* openId, const wchar_t* openKey, const wchar_t* webKey, int openType = 1) {
  UserLoginInfo login;
  login.strUid = reporttest::kUid;
  login.strOpenId = openId;
  login.strOpenKey = openKey;
  login.strWebKey = webKey;
  login.nOpenType = openType;
  Manager()->put_UserLoginInfo(login);
}

// Keeps the pairs in a vector so that a comparison also checks their order and would show a key
// sent twice; a map would hide both.
Pairs Narrowed(const LibraryCall& call) {
  Pairs out;
  for (const auto& [k, v] : call.fields)
    out.emplace_back(Narrow(k), Narrow(v));
  return out;
}

std::string WebBase() {
  return Narrow(vocora::service::GetServerSetting(vocora::service::kWebBase));
}

// The value of the Cookie line, as the service reads it.
std::string CookieValue(const std::string& openId, const std::string& webKey) {
  // The cookie's openkey field carries the web key, while the token is hashed from the open key:
  // for the standard login the cookie ends in "openkey=WKEY1" and the token comes from OKEY1.
  return "ver=" + Narrow(melodex::GetVersionValue()) + "; qua=" + Narrow(CUtil::GetQua()) + "; openid=" + openId +
         "; openkey=" + webKey;
}

// Both lines end in CRLF, the last one too, and the comparison is exact, so a missing line end
// fails.
std::string Header(const std::string& openId, const std::string& webKey) {
  return "Cookie: " + CookieValue(openId, webKey) + "\r\nReferer: " + WebBase() + "/pcclient\r\n";
}

// The expected numbers follow from a start of 5381 and, for each byte, hash * 33 + byte: "a" gives
// 5381 * 33 + 97 = 177670. Only the low 31 bits are kept, and an empty key leaves the start value.
// For the two Chinese characters the bytes must count as 195, 220, 212 and 191; read as signed
// they would give another hash.
TEST(LoginToken, HashOfTheKeysBytesInCodePage936) {
  const struct {
    const wchar_t* key;
    uint32_t hash;
  } cases[] = {
      {L"", 5381},
      {L"a", 177670},
      {L"OKEY1", 230613390},
      {L"密钥", 2093728087},  // GBK C3 DC D4 BF, bytes unsigned
      {L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1400654253},  // past 32 bits, then the top bit cleared
  };
  for (const auto& c : cases)
    EXPECT_EQ(HashLoginKey(c.key), c.hash) << Narrow(std::wstring(c.key));
}

// The joint depends on how the address ends: "?" is added when there is no query, "&" after an
// existing parameter, and nothing after a trailing "?" or "&". An empty address gives the
// parameter alone.
TEST(LoginToken, TokenParametersAloneOrAfterTheAddressAndTheReportsTokenQuery) {
  ReportPeer::Get();
  PutLogin(reporttest::kOpenId, reporttest::kOpenKey, reporttest::kWebKey);
  const struct {
    const wchar_t* address;
    const char* want;
  } cases[] = {
      {L"", "g_tk_openkey=230613390"},
      {L"http://h/cgi", "http://h/cgi?g_tk_openkey=230613390"},
      {L"http://h/cgi?a=1", "http://h/cgi?a=1&g_tk_openkey=230613390"},
      {L"http://h/cgi?", "http://h/cgi?g_tk_openkey=230613390"},
      {L"http://h/cgi?a=1&", "http://h/cgi?a=1&g_tk_openkey=230613390"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Narrow(AppendCgiCommonParams(c.address, FALSE, TRUE)), c.want);
  EXPECT_EQ(Narrow(CVXReport::GetTokenQuery()), "g_tk_openkey=230613390");
  PutLogin(L"", L"", L"");
  EXPECT_EQ(Narrow(CVXReport::GetTokenQuery()), "g_tk_openkey=5381") << "an empty key hashes too";
  ReportPeer::SetLogin();
}

TEST(HeaderBlock, CookieThenRefererInOrderWithEmptyFieldsKeepingTheirKeys) {
  ReportPeer::Get();
  PutLogin(reporttest::kOpenId, reporttest::kOpenKey, reporttest::kWebKey);
  EXPECT_EQ(Narrow(CTechReport::GetInstance()->GetCookieHeader()), Header("OID1", "WKEY1"));
  EXPECT_EQ(Narrow(CVXReport::GetInstance()->GetCookieHeader()), Header("OID1", "WKEY1"));
  // The open key stays set while the web key is empty, and the openkey field still comes out
  // empty: it does not fall back to the open key.
  PutLogin(L"", reporttest::kOpenKey, L"");
  EXPECT_EQ(Narrow(CTechReport::GetInstance()->GetCookieHeader()), Header("", ""));
  ReportPeer::SetLogin();
}

TEST(ProductEvents, EachBeginsWithTheTokenPairsAndCarriesItsFieldsInOrderToTheService) {
  ReportPeer& peer = ReportPeer::Get();
  ReportPeer::SetLogin();
  // Traffic left over from earlier cases must be through before LastSeq is read, or its items
  // would be counted as this case's.
  peer.Settle();
  // The capture has to begin before the first report, since the search for the keys at the end
  // covers only the lines it has seen.
  LogCapture log;
  const int since = peer.LastSeq();
  reporttest::TakeLibraryCalls();
  CVXReport* vx = CVXReport::GetInstance();
  // Before any login of the process the login tick is 0: the seconds since the system started.
  const std::string sinceBoot = std::to_string(GetTickCount() / 1000);
  // The expected duration holds only while nothing in the process has called ReportLogin, so a
  // case that does so must not run ahead of this one.
  EXPECT_NE(vx->ReportLogout(reporttest::kUid), 0);
  // Only this thread moves the manual clock, and waiting for requests in flight moves it a little too: the
  // durations are worked out from the clock's readings around each report.
  auto secondsSince = [&](uint64_t from) { return std::to_string((peer.clock().NowMs() - from) / 1000); };
  EXPECT_NE(vx->ReportStartApp(), 0);
  const uint64_t started = peer.clock().NowMs();
  EXPECT_NE(vx->ReportLogin(reporttest::kUid), 0);
  const uint64_t loggedIn = peer.clock().NowMs();
  // 65400 ms count as 65 whole seconds, because the division drops the rest. Time added while
  // requests were in flight is included, since loginSeconds is read from the clock just before the
  // logout.
  peer.Advance(65400);
  const std::string loginSeconds = secondsSince(loggedIn);
  EXPECT_NE(vx->ReportLogout(reporttest::kUid), 0);
  peer.Advance(1000);
  // Counted from the start of the app, not from the login: 65400 + 1000 ms give at least 66
  // seconds.
  const std::string runSeconds = secondsSince(started);
  EXPECT_NE(vx->ReportExit(), 0);
  EXPECT_NE(CVXReport::ReportAction(L"301", L"278", L"267"), 0);
  // Empty arguments are no reason to skip the report or its fields: three pairs with empty values
  // are expected.
  EXPECT_NE(CVXReport::ReportAction(L"", L"", L""), 0);

  const Pairs token = {{"g_tk_logintype", "1"}, {"g_tk_uin", "OID1"}, {"g_tk_key", "OKEY1"}};
  // Puts the token pairs in front of an event's own pairs; the comparison keeps order, so a token
  // pair sent later would fail.
  auto with = [&](Pairs pairs) {
    Pairs all = token;
    all.insert(all.end(), pairs.begin(), pairs.end());
    return all;
  };
  const std::vector<Pairs> want = {
      with({{"type", "100"}, {"cmd", "logout"}, {"uid", "u10001"}, {"duration", sinceBoot}}),
      with({{"type", "100"}, {"cmd", "startapp"}}),
      with({{"type", "100"}, {"cmd", "login"}, {"uid", "u10001"}}),
      with({{"type", "100"}, {"cmd", "logout"}, {"uid", "u10001"}, {"duration", loginSeconds}}),
      with({{"type", "100"}, {"cmd", "exit"}, {"duration", runSeconds}}),
      with({{"type", "301"}, {"action", "278"}, {"subaction", "267"}}),
      with({{"type", ""}, {"action", ""}, {"subaction", ""}}),
  };
  std::vector<LibraryCall> calls = reporttest::TakeLibraryCalls();
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    // Product events are handed over as job 1, the live-room reports further down as job 5.
    EXPECT_EQ(calls[i].job, 1);
    EXPECT_EQ(Narrowed(calls[i]), want[i]);
    EXPECT_EQ(Narrow(calls[i].headers), Header("OID1", "WKEY1"));
    EXPECT_EQ(Narrow(calls[i].query), "g_tk_openkey=230613390");
  }

  // At the service: one item per event (the last one sent by the library's timer). The timer was armed when the
  // report thread began, at a moment of our clock we do not know: two of its intervals hold a firing after the
  // last item was queued.
  peer.Advance(2 * 300000);
  std::vector<SentItem> items = peer.BehaviourItems(since, want.size());
  // The text after << is built only when the assert fails; it lists what did arrive, with the
  // sequence number of each request.
  ASSERT_EQ(items.size(), want.size()) << [&] {
    std::string got;
    for (const SentItem& item : items)
      got += (item.fields.count("cmd") ? item.fields.at("cmd") : item.fields.at("action")) + " (seq " +
             item.request["seq"].asString() + ") ";
    return got;
  }();
  // Keyed by command, so the order of arrival does not matter, and a multimap because logout comes
  // twice. Action reports have no cmd field and go in under their action, "278" or the empty text.
  std::multimap<std::string, std::map<std::string, std::string>> byCmd;
  for (const SentItem& item : items) {
    // The platform is not among the pairs compared at the library, so it is added on the way to
    // the service.
    EXPECT_EQ(item.fields.at("platform"), "21");
    EXPECT_EQ(item.request["headers"]["Cookie"].asString(), CookieValue("OID1", "WKEY1"));
    EXPECT_EQ(item.request["form"]["g_tk_openkey"].asString(), reporttest::kTokenValue);
    byCmd.emplace(item.fields.count("cmd") ? item.fields.at("cmd") : item.fields.at("action"), item.fields);
  }
  ASSERT_EQ(byCmd.count("exit"), 1u);
  EXPECT_EQ(byCmd.find("exit")->second.at("duration"), runSeconds);
  EXPECT_EQ(byCmd.find("exit")->second.at("g_tk_key"), "OKEY1");
  ASSERT_EQ(byCmd.count("278"), 1u);
  EXPECT_EQ(byCmd.find("278")->second.at("subaction"), "267");
  EXPECT_EQ(byCmd.count("logout"), 2u);

  // The keys went only to the service: no log line carries them.
  for (const std::wstring& line : log.Texts()) {
    EXPECT_EQ(line.find(L"OKEY1"), std::wstring::npos) << Narrow(line);
    EXPECT_EQ(line.find(L"WKEY1"), std::wstring::npos) << Narrow(line);
  }
}

TEST(ProductEvents, DurationsAcrossAWrapOfTheTickCountStayTheElapsedTime) {
  ReportPeer& peer = ReportPeer::Get();
  ReportPeer::SetLogin();
  // Just before the 32-bit tick count wraps.
  const uint64_t now = win::NowMs();
  // Moves the clock to 3000 ms before the next multiple of 2^32. With a clock at 1000, for
  // example, the step is 4294967296 - 1000 - 3000 = 4294963296 ms.
  peer.Advance((0x100000000ull - (now & 0xffffffffull)) - 3000);
  reporttest::TakeLibraryCalls();
  CVXReport::GetInstance()->ReportStartApp();
  // 10500 ms cross the wrap and leave the tick count near 7500. The later tick is now smaller than
  // the earlier one, yet their unsigned 32-bit difference is still the elapsed time, and 10.5
  // seconds are reported as 10.
  peer.Advance(10500);
  EXPECT_LT(GetTickCount(), 10000u) << "the tick count wrapped";
  CVXReport::GetInstance()->ReportExit();
  std::vector<LibraryCall> calls = reporttest::TakeLibraryCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Narrowed(calls[1]).back(), (std::pair<std::string, std::string>("duration", "10")));
  peer.Advance(300000);  // the exit report goes out now, not in a later case
}

// ---- live-room product reports --------------------------------------------------------------------------------

struct LiveRow {
  const char* name;
  // A pointer to the member function, so one loop can call each report on the single
  // CReportLiveShow object.
  void (CReportLiveShow::*report)();
  const char* page;
  const char* module;
  const char* smallModule;
  const char* action;
  // Page, module, small module and action joined by "#", with "0" at the end. An empty small
  // module is written as "null" here, although its own field is sent empty.
  const char* key;
};

// The loop reports in table order and expects the library calls in the same order. Each row
// supplies the five identifying fields; the common ones are added by Common.
const LiveRow kLiveRows[] = {
    {"WriteDissolveLive", &CReportLiveShow::WriteDissolveLive, "main_interface_of_live", "all_module", "",
     "write_dissolve_live", "main_interface_of_live#all_module#null#write_dissolve_live#0"},
    {"WriteRealTimeStart", &CReportLiveShow::WriteRealTimeStart, "main_interface_of_live", "all_module", "",
     "write_real_time_start", "main_interface_of_live#all_module#null#write_real_time_start#0"},
    {"WriteRecord", &CReportLiveShow::WriteRecord, "main_interface_of_live", "all_module", "", "write_record",
     "main_interface_of_live#all_module#null#write_record#0"},
    {"ExposureScanPage", &CReportLiveShow::ExposureScanPage, "pc_scan", "reads_all_module", "", "exposure",
     "pc_scan#reads_all_module#null#exposure#0"},
    {"ExposureSettingsPage", &CReportLiveShow::ExposureSettingsPage, "pc_set", "reads_all_module", "", "exposure",
     "pc_set#reads_all_module#null#exposure#0"},
    {"ClickSettingsStartLive", &CReportLiveShow::ClickSettingsStartLive, "pc_set", "start_live", "", "click",
     "pc_set#start_live#null#click#0"},
    {"ClickSettingsThirdFlow", &CReportLiveShow::ClickSettingsThirdFlow, "pc_set", "third_flow", "", "click",
     "pc_set#third_flow#null#click#0"},
    {"ExposureLiveMainPage", &CReportLiveShow::ExposureLiveMainPage, "pc_live_main_page", "reads_all_module", "",
     "exposure", "pc_live_main_page#reads_all_module#null#exposure#0"},
    {"ClickEndLive", &CReportLiveShow::ClickEndLive, "pc_live_main_page", "end_live_window", "end_live", "click",
     "pc_live_main_page#end_live_window#end_live#click#0"},
};

// Thirteen of the fourteen common fields. The fourteenth, opertime, changes with the clock, so the
// test checks it apart and removes it before comparing.
std::map<std::string, std::string> Common(const std::string& roomid, const std::string& showid,
                                          const std::string& showtype) {
  return {{"uid", "u10001"},
          {"account_source", "2"},
          {"platform", "21"},
          {"version", Narrow(melodex::GetVersionValue())},
          {"qua", Narrow(CUtil::GetQua())},
          {"os", Narrow(melodex::GetOSVersion())},
          {"device_info", Narrow(Cantix::VXGetGUID())},
          {"roomid", roomid},
          {"showid", showid},
          {"roomtype", "2"},
          {"showtype", showtype},
          {"roomowner", "u10001"},
          {"roletype", "1"}};
}

std::map<std::string, std::string> Ident(const std::string& page, const std::string& module, const std::string& small,
                                         const std::string& action, const std::string& key) {
  return {{"report_action_name", action}, {"key", key}, {"web_name", page}, {"big_module", module},
          {"small_module", small}};
}

// The year takes four digits and the other five fields two each, padded with zeros: 14 characters
// in all. With that fixed width, comparing two such texts compares the times, which the live-room
// case below relies on.
TEST(LiveRoomReports, OperTimeIsSixTwoDigitFieldsWithoutSeparators) {
  SYSTEMTIME t{};
  t.wYear = 2017;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 9;
  t.wMinute = 5;
  t.wSecond = 3;
  EXPECT_EQ(Narrow(CReportLiveShow::FormatOperTime(t)), "20170307090503");
}

TEST(LiveRoomReports, AccountSourceFollowsTheOpenTypeAndTheUidIsSentTwice) {
  ReportPeer::Get();
  // Open type 1 gives source "2" and 0 gives "1"; the other values tried, 2 and -1, give "0".
  for (const auto& [type, source] : std::vector<std::pair<int, std::string>>{{1, "2"}, {0, "1"}, {2, "0"}, {-1, "0"}}) {
    PutLogin(reporttest::kOpenId, reporttest::kOpenKey, reporttest::kWebKey, type);
    ReportFieldMap map;
    map.emplace(L"uid", L"first");  // a key already there keeps its value
    CReportLiveShow::GetInstance()->AddCommonFields(map);
    // The uid put in beforehand is one of the 14. The size is checked before the lookups, because
    // operator[] would add a missing key and hide the gap.
    EXPECT_EQ(map.size(), 14u);
    EXPECT_EQ(Narrow(map[L"account_source"]), source) << type;
    EXPECT_EQ(Narrow(map[L"uid"]), "first");
    // The owner is filled from the login and not from the map's uid, so it is right even though
    // that key holds "first".
    EXPECT_EQ(Narrow(map[L"roomowner"]), "u10001");
  }
  ReportPeer::SetLogin();
}

// One case, in this order: the room record stays for the process once a launch replaced it.
TEST(LiveRoomReports, FourteenCommonFieldsFiveIdentifyingOnesInKeyOrderToTheServiceWithType102) {
  ReportPeer& peer = ReportPeer::Get();
  ReportPeer::SetLogin();
  peer.Settle();
  const int since = peer.LastSeq();
  reporttest::TakeLibraryCalls();
  SYSTEMTIME before{};
  // Taken before the first report and again after the last one; each opertime must lie between the
  // two.
  GetLocalTime(&before);
  CReportLiveShow* live = CReportLiveShow::GetInstance();

  std::vector<std::map<std::string, std::string>> want;
  // Adds one expected report. insert keeps the first value of a repeated key, so the two maps must
  // have no key in common.
  auto expect = [&](std::map<std::string, std::string> common, std::map<std::string, std::string> more) {
    common.insert(more.begin(), more.end());
    want.push_back(common);
  };
  // Before any launch: an empty room, "111".
  live->ExposureScanPage();
  expect(Common("", "", "111"), Ident("pc_scan", "reads_all_module", "", "exposure",
                                       "pc_scan#reads_all_module#null#exposure#0"));
  CReportLiveShowRecord room;
  room.roomid = L"R100";
  room.showid = L"S200";
  // The launched room is expected with showtype "101", where the empty record before the launch
  // gives "111".
  room.iSupportAudio = 1;
  live->WriteLaunchLive(room);
  expect(Common("R100", "S200", "101"),
         Ident("main_interface_of_live", "all_module", "", "write_launch_live",
               "main_interface_of_live#all_module#null#write_launch_live#0"));
  room.roomid = L"changed later";  // the object keeps its own copy
  for (const LiveRow& row : kLiveRows) {
    (live->*row.report)();
    expect(Common("R100", "S200", "101"), Ident(row.page, row.module, row.smallModule, row.action, row.key));
  }
  BeautifyReportInfo beauty;
  beauty.nFirst = 11;
  beauty.nSecond = 22;
  beauty.nThird = 33;
  beauty.nFourth = 44;
  beauty.nFifth = 55;
  // The text is held in the ANSI code page, unlike the wide strings elsewhere, and has to arrive
  // as the same characters.
  beauty.strFirst = win::WideToMultiByte(L"美颜 3", CP_ACP);
  live->WriteFilterBeauty(beauty);
  auto extras = Ident("all_page", "all_module", "", "write_filter_beauty", "all_page#all_module#null#write_filter_beauty#0");
  // The numbers do not map straight across: nFifth (55) is sent as int4 and nFourth (44) as int5.
  // nThird (33) is in no expected pair, and as whole maps are compared, an additional int3 would
  // fail the case.
  extras.insert({{"int1", "11"}, {"int2", "22"}, {"int4", "55"}, {"int5", "44"}, {"str1", "美颜 3"}, {"str2", ""}});
  expect(Common("R100", "S200", "101"), extras);
  live->WritePcKick();
  extras = Ident("pc_all_page", "all_module", "", "write_pc_kick", "pc_all_page#all_module#null#write_pc_kick#0");
  extras.insert({"int1", "2"});
  expect(Common("R100", "S200", "101"), extras);
  SYSTEMTIME after{};
  GetLocalTime(&after);
  const std::string earliest = Narrow(CReportLiveShow::FormatOperTime(before));
  const std::string latest = Narrow(CReportLiveShow::FormatOperTime(after));

  // What the library was handed: type 102, the pairs in key order, the header block and the token query.
  std::vector<LibraryCall> calls = reporttest::TakeLibraryCalls();
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].job, 5);
    EXPECT_EQ(calls[i].type, 102);
    Pairs pairs = Narrowed(calls[i]);
    std::map<std::string, std::string> got(pairs.begin(), pairs.end());
    // A key sent twice would collapse in the map and make it smaller than the list of pairs.
    ASSERT_EQ(got.size(), pairs.size());
    for (size_t k = 1; k < pairs.size(); ++k)
      EXPECT_LT(pairs[k - 1].first, pairs[k].first) << "key order";
    const std::string opertime = got["opertime"];
    EXPECT_EQ(opertime.size(), 14u);
    EXPECT_LE(earliest, opertime);
    EXPECT_GE(latest, opertime);
    // With the time gone, the rest can be compared as a whole, so a missing, additional or changed
    // field fails.
    got.erase("opertime");
    EXPECT_EQ(got, want[i]);
    EXPECT_EQ(Narrow(calls[i].headers), Header("OID1", "WKEY1"));
    EXPECT_EQ(Narrow(calls[i].query), "g_tk_openkey=230613390");
  }
  // The beauty report's keys: "account_source", "big_module", "device_info", "int1", "int2", "int4", "int5", "key".
  Pairs beautyPairs = Narrowed(calls[calls.size() - 2]);
  std::vector<std::string> keys;
  for (size_t k = 0; k < 8; ++k)
    keys.push_back(beautyPairs[k].first);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_source", "big_module", "device_info", "int1", "int2", "int4",
                                            "int5", "key"}));

  // At the service: the same fields, each report in a request with the header block and the token query.
  std::vector<SentItem> items = peer.TechItems(since, want.size());
  ASSERT_EQ(items.size(), want.size());
  std::multimap<std::string, std::map<std::string, std::string>> byKey;
  // Copied on purpose: the loop erases opertime from the item before storing its fields.
  for (SentItem item : items) {
    EXPECT_EQ(item.request["headers"]["Cookie"].asString(), CookieValue("OID1", "WKEY1"));
    EXPECT_EQ(item.request["headers"]["Referer"].asString(), WebBase() + "/pcclient");
    EXPECT_EQ(item.request["form"]["g_tk_openkey"].asString(), reporttest::kTokenValue);
    item.fields.erase("opertime");
    // The key alone is not unique, because ExposureScanPage is sent twice, before the launch and
    // again from the table. The room tells them apart: one entry ends in "|" and the other in
    // "|R100".
    byKey.emplace(item.fields["key"] + "|" + item.fields["roomid"], item.fields);
  }
  // Looks up each expected report by its key, so the reports may reach the service in another
  // order than they were made.
  for (const auto& w : want) {
    const std::string key = w.at("key") + "|" + w.at("roomid");
    ASSERT_EQ(byKey.count(key), 1u) << key;
    EXPECT_EQ(byKey.find(key)->second, w);
  }
}

}  // namespace
