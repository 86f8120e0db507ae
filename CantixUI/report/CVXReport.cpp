/*
 * Reports the life of a session (start, login, logout, exit) and single actions as lists of key
 * and value pairs. Each public report method builds its own pairs and passes them to Send, which
 * puts the login fields in front and adds the cookie header and token query. ReportStartApp and
 * ReportLogin also store the ticks from which ReportExit and ReportLogout work out their
 * durations.
 */
#include "report/CVXReport.h"

#include <CantixCommon/Log.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/ProtocolCommon.h>

#include <win/thread.h>

#include "report/CTechReport.h"

CVXReport* CVXReport::GetInstance() {
  static CVXReport report;
  return &report;
}

CString CVXReport::GetCookieHeader() {
  return CTechReport::BuildCookieHeader(L"..\\protocol\\VXReport", 174);
}

CString CVXReport::GetTokenQuery() {
  CString query = AppendCgiCommonParams(CString(), FALSE, TRUE);
  // The query is handed over without its leading question mark: "?a=1" becomes "a=1".
  query.TrimLeft(L'?');
  return query;
}

int CVXReport::GetLoginToken(CString& logintype, CString& uin, CString& key) {
  auto* manager = static_cast<IStatusMgrHost*>(
      GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (!manager) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s",
                      L"..\\protocol\\VXReport", 33, L"pStatusMgrHost");
    // The three output strings are left untouched.
    return 0;
  }
  UserLoginInfo login;
  manager->get_UserLoginInfo(&login);
  // "1" whatever the account kind: the service reads the open id and key of both kinds alike.
  logintype.Format(L"%d", 1);
  uin = login.strOpenId;
  // This is the open key, a different field from the web key in the cookie header.
  key = login.strOpenKey;
  return 1;
}

void CVXReport::AddField(const CString& key, const CString& value, ReportFieldList& list) {
  list.emplace_back(key, value);
}

void CVXReport::AddLoginTokenFields(ReportFieldList& list) {
  CString logintype, uin, key;
  // The result is not checked: without a status manager the three fields are still added, with
  // empty values.
  GetLoginToken(logintype, uin, key);
  AddField(L"g_tk_logintype", logintype, list);
  AddField(L"g_tk_uin", uin, list);
  AddField(L"g_tk_key", key, list);
}

CString CVXReport::SecondsSince(DWORD tick) {
  // Tick 4294966296 and a present count of 1000 give 2000 ms, so "2". Fractions are cut off, and
  // spans beyond about 49.7 days start again from zero.
  const DWORD elapsed = GetTickCount() - tick;  // unsigned: right across a wrap
  CString text;
  text.Format(L"%ld", static_cast<long>(elapsed / 1000u));
  return text;
}

int CVXReport::Send(ReportFieldList& pairs) {
  ReportFieldList list;
  AddLoginTokenFields(list);
  // Moves the nodes without copying and leaves the caller's list empty.
  list.splice(list.end(), pairs);
  return SendReportNew(&list, GetCookieHeader(), GetTokenQuery());
}

int CVXReport::ReportStartApp() {
  m_dwStartTick = GetTickCount();
  ReportFieldList pairs{{L"type", L"100"}, {L"cmd", L"startapp"}};
  return Send(pairs);
}

int CVXReport::ReportLogin(CString uid) {
  // Stored before the send; another login starts the logout duration afresh.
  m_dwLoginTick = GetTickCount();
  ReportFieldList pairs{{L"type", L"100"}, {L"cmd", L"login"}, {L"uid", uid}};
  return Send(pairs);
}

int CVXReport::ReportLogout(CString uid) {
  ReportFieldList pairs{{L"type", L"100"}, {L"cmd", L"logout"}, {L"uid", uid}, {L"duration", SecondsSince(m_dwLoginTick)}};
  return Send(pairs);
}

int CVXReport::ReportExit() {
  // Counted from ReportStartApp, not from the login.
  ReportFieldList pairs{{L"type", L"100"}, {L"cmd", L"exit"}, {L"duration", SecondsSince(m_dwStartTick)}};
  return Send(pairs);
}

int CVXReport::ReportAction(CString type, CString action, CString subaction) {
  ReportFieldList pairs{{L"type", type}, {L"action", action}, {L"subaction", subaction}};
  return GetInstance()->Send(pairs);
}
