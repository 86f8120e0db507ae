#pragma once
// The product events: the start of the client, a login, a logout, the exit and numbered user actions, each an
// ordered list of key/value texts sent with SendReportNew, beginning with the three login-token pairs
// ("g_tk_logintype", "g_tk_uin", "g_tk_key"), with the header block (CTechReport) and the token query.
//
// The main window calls ReportStartApp when it is created, ReportLogin after a login, ReportLogout on logout and
// when it leaves through the main menu, ReportExit while it shuts down; menus and the record-song dialog call
// ReportAction (for example ("301", "278", "267")). Each returns SendReportNew's result (non-zero: queued).
//
// One object per process (GetInstance) holding the start and login ticks (GetTickCount, on the platform's
// injectable clock); UI thread.
#include <CXProtocol/CXProtocol.h>

#include <win/cstring.h>
#include <win/types.h>

class CVXReport {
 public:
  static CVXReport* GetInstance();

  // The header block of CTechReport (guard source "..\protocol\VXReport", line 174).
  CString GetCookieHeader();
  // "g_tk_openkey=" and the hash of the login record's open key, without a leading "?"; empty without a status
  // manager.
  static CString GetTokenQuery();
  // logintype "1", uin the open id, key the open key; 0 (outputs untouched) without a status manager.
  int GetLoginToken(CString& logintype, CString& uin, CString& key);
  void AddField(const CString& key, const CString& value, ReportFieldList& list);
  void AddLoginTokenFields(ReportFieldList& list);

  int ReportStartApp();
  int ReportLogin(CString uid);
  int ReportLogout(CString uid);
  int ReportExit();
  static int ReportAction(CString type, CString action, CString subaction);

 private:
  CVXReport() = default;
  // The token pairs, the event's pairs, then SendReportNew.
  int Send(ReportFieldList& pairs);
  // Seconds since `tick`, across a wrap of the tick count.
  static CString SecondsSince(DWORD tick);

  DWORD m_dwStartTick = 0;
  DWORD m_dwLoginTick = 0;
};
