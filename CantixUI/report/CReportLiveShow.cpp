/*
 * Reports what happens in live rooms, in two ways. Start-up steps, login and downloads become kind
 * 6 statistics and technical reports through the base class. Product reports start in a Write,
 * Exposure or Click method that names a page, module and action; SendProductReport merges these
 * with the common fields and sends the map without asking the channel rule. WriteLaunchLive has to
 * come first for the room fields to describe the current room, because AddCommonFields reads them
 * from m_record.
 */
#include "report/CReportLiveShow.h"

#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

#include <utility>
#include <vector>

#include "report/CReportDownload.h"
#include "report/CTechReport.h"
#include "report/CVXReport.h"

CReportLiveShow* CReportLiveShow::GetInstance() {
  static CReportLiveShow report;
  return &report;
}

// ---- statistics and technical reports -----------------------------------------------------------------------

BOOL CReportLiveShow::ReportLiveEvent1(int code, int role, int cost) {
  // After the type come five fixed places, empty where unused: code second, elapsed time third,
  // role fifth. Code 0, role 1 and cost 350 give 1, empty, 0, empty, empty, 1; the cost goes only
  // into the statistics record.
  return ReportByRule(20, code, cost, L"0", 1, {L"", I(code), L"", L"", I(role)});
}

int CReportLiveShow::ReportLiveTech2(unsigned elapsed, int role) {
  return SendTech(2, {L"", L"", U64(elapsed), L"", I(role)});
}

int CReportLiveShow::ReportLiveTech3(unsigned elapsed, int role) {
  return SendTech(3, {L"", L"", U64(elapsed), L"", I(role)});
}

BOOL CReportLiveShow::ReportLiveLoginResult(int code) {
  return ReportByRule(21, code, 0, L"0", 4, {L"", I(code), L"", L"", L""});
}

BOOL CReportLiveShow::ReportLiveEvent5(int code, int role) {
  return ReportByRule(22, code, 0, L"0", 5, {L"", I(code), L"", L"", I(role)});
}

int CReportLiveShow::ReportLiveTech7(unsigned elapsed, int role) {
  return SendTech(7, {L"", L"", U64(elapsed), L"", I(role)});
}

// Type 100 uses the first three places for the machine figures; role stays fifth.
int CReportLiveShow::ReportLiveTech100(unsigned processors, unsigned clock, unsigned memory, int role) {
  return SendTech(100, {U(processors), U(clock), U(memory), L"", I(role)});
}

// The time is cast to unsigned for U64, so a negative one would come out as a huge number.
int CReportLiveShow::ReportLiveTech101(unsigned duration, int64_t time) {
  return SendTech(101, {L"", L"", U64(duration), U64(static_cast<uint64_t>(time)), L"0"});
}

// Same technical type and layout as CReportDownload's lyric report; kind 6 and statistics command
// 16 instead of 2 tell them apart.
BOOL CReportLiveShow::ReportLiveDownloadLrc(int code, CString text) {
  return ReportByRule(16, code, 0, text, 53, {text, I(code)});
}

BOOL CReportLiveShow::ReportLiveDownloadZrc(int code, CString text) {
  return ReportByRule(17, code, 0, text, 55, {text, I(code)});
}

BOOL CReportLiveShow::ReportLiveDownloadNote(int code, CString text) {
  return ReportByRule(18, code, 0, text, 54, {text, I(code)});
}

// A null record is logged and returns 0 with nothing sent; otherwise the result is that of the
// technical send alone.
int CReportLiveShow::ReportWebServiceResult(const DownloadReportInfo* record) {
  if (!record) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"ReportLiveShow",
                      __LINE__, L"pNotifySongInfo");
    return 0;
  }
  SendWeb(WebServiceHostName(), record->nResult, record->nTimeCost);
  return SendTech(56, CReportDownload::TrackValues(*record));
}

// Type 58 has another layout here than in CReportDownload, where it holds a URL and an HTTP code.
// number appears only in the technical list.
BOOL CReportLiveShow::ReportLiveEvent58(int code, CString text, int number, int cost) {
  return ReportByRule(19, code, cost, text, 58, {text, I(code), I(cost), I(number), GetClientIP()});
}

// ---- product reports ----------------------------------------------------------------------------------------

CString CReportLiveShow::GetClientIP() {
  CString ip;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  wchar_t* text = nullptr;
  if (store && store->GetString(L"ServerReport_", L"ClientIP", &text) && text) {
    // Copied before FreeString, since the store's buffer must not be used afterwards.
    ip = text;
    store->FreeString(text);
  }
  return ip;
}

// Zero padding keeps each part at a fixed width (month 3 becomes 03), so texts with four-digit
// years sort by time.
CString CReportLiveShow::FormatOperTime(const SYSTEMTIME& t) {
  CString text;
  text.Format(L"%02u%02u%02u%02u%02u%02u", unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay),
              unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
  return text;
}

void CReportLiveShow::AddCommonFields(ReportFieldMap& map) {
  auto* manager = static_cast<IStatusMgrHost*>(
      GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  // Returning here leaves the map as it was; SendProductReport still sends its own fields and the
  // extras.
  if (!manager) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s",
                      L"Report\\ReportLiveShow", 367, L"pStatusMgrHost");
    return;
  }
  UserLoginInfo login;
  manager->get_UserLoginInfo(&login);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Open type 1 becomes 2, 0 becomes 1, and any other value 0.
  const wchar_t* source = login.nOpenType == 1 ? L"2" : login.nOpenType == 0 ? L"1" : L"0";
  const std::pair<const wchar_t*, CString> fields[] = {
      {L"uid", login.strUid},
      {L"account_source", source},
      {L"platform", L"21"},
      {L"version", melodex::GetVersionValue().c_str()},
      {L"qua", CUtil::GetQua().c_str()},
      {L"os", melodex::GetOSVersion().c_str()},
      {L"device_info", Cantix::VXGetGUID().c_str()},
      {L"opertime", FormatOperTime(now)},
      {L"roomid", m_record.roomid},
      {L"showid", m_record.showid},
      {L"roomtype", L"2"},
      {L"showtype", m_record.iSupportAudio != 0 ? L"101" : L"111"},
      {L"roomowner", login.strUid},
      {L"roletype", L"1"},
  };
  for (const auto& [key, value] : fields)
    map.emplace(key, value);  // a key already there keeps its first value
}

// Insertion order sets precedence, as emplace keeps the first value: common fields, then
// identifying ones, then extras, so an extra cannot override either group.
void CReportLiveShow::SendProductReport(const wchar_t* page, const wchar_t* module, const wchar_t* smallModule,
                                        const wchar_t* action, const ReportFieldMap& extras) {
  ReportFieldMap map;
  AddCommonFields(map);
  CString key;
  // Only the key replaces an empty small module by null; the small_module field stays empty.
  // ClickSettingsStartLive gives pc_set#start_live#null#click#0. smallModule is dereferenced here,
  // so pass an empty text, not a null pointer.
  key.Format(L"%s#%s#%s#%s#0", page, module, *smallModule ? smallModule : L"null", action);
  map.emplace(L"report_action_name", action);
  map.emplace(L"key", key);
  map.emplace(L"web_name", page);
  map.emplace(L"big_module", module);
  map.emplace(L"small_module", smallModule);
  for (const auto& [name, value] : extras)
    map.emplace(name, value);
  CTechReport* tech = CTechReport::GetInstance();
  const CString query = CVXReport::GetTokenQuery();
  SendReportCantixNew(102, &map, tech->GetCookieHeader(), query);
}

// The record is stored before the send, so this report already carries the new room. It stays in
// place after WriteDissolveLive, until the next launch.
void CReportLiveShow::WriteLaunchLive(const CReportLiveShowRecord& record) {
  m_record = record;
  SendProductReport(L"main_interface_of_live", L"all_module", L"", L"write_launch_live");
}

void CReportLiveShow::WriteDissolveLive() {
  SendProductReport(L"main_interface_of_live", L"all_module", L"", L"write_dissolve_live");
}

void CReportLiveShow::WriteRealTimeStart() {
  SendProductReport(L"main_interface_of_live", L"all_module", L"", L"write_real_time_start");
}

void CReportLiveShow::WriteRecord() {
  SendProductReport(L"main_interface_of_live", L"all_module", L"", L"write_record");
}

void CReportLiveShow::WriteFilterBeauty(const BeautifyReportInfo& info) {
  ReportFieldMap extras{
      {L"int1", ZL::i2t(info.nFirst)},
      {L"int2", ZL::i2t(info.nSecond)},
      {L"int4", ZL::i2t(info.nFifth)},
      {L"int5", ZL::i2t(info.nFourth)},
      {L"str1", CString(info.strFirst.c_str())},  // narrow texts are in the ANSI code page
      {L"str2", CString(info.strSecond.c_str())},
  };
  SendProductReport(L"all_page", L"all_module", L"", L"write_filter_beauty", extras);
}

void CReportLiveShow::WritePcKick() {
  ReportFieldMap extras{{L"int1", L"2"}};
  SendProductReport(L"pc_all_page", L"all_module", L"", L"write_pc_kick", extras);
}

void CReportLiveShow::ExposureScanPage() {
  SendProductReport(L"pc_scan", L"reads_all_module", L"", L"exposure");
}

void CReportLiveShow::ExposureSettingsPage() {
  SendProductReport(L"pc_set", L"reads_all_module", L"", L"exposure");
}

void CReportLiveShow::ClickSettingsStartLive() {
  SendProductReport(L"pc_set", L"start_live", L"", L"click");
}

void CReportLiveShow::ClickSettingsThirdFlow() {
  SendProductReport(L"pc_set", L"third_flow", L"", L"click");
}

void CReportLiveShow::ExposureLiveMainPage() {
  SendProductReport(L"pc_live_main_page", L"reads_all_module", L"", L"exposure");
}

// The one caller that names a small module, so its key is
// pc_live_main_page#end_live_window#end_live#click#0.
void CReportLiveShow::ClickEndLive() {
  SendProductReport(L"pc_live_main_page", L"end_live_window", L"end_live", L"click");
}
