#pragma once
// Kind 6: the live rooms' reports.
//
// Statistics and technical reports of the room windows' start-up steps, the instant-messaging login and the
// live downloads (role 1 from the anchor window, 0 from the audience window; elapsed: milliseconds between two
// start-up steps). Builders with a statistics record return TRUE; the technical-only ones return
// SendReportTechNew's result. ReportLiveLoginResult may run on the instant-messaging SDK's callback thread;
// the others run on the UI thread.
//
// And the product reports of what the user sees and does there (exposures, clicks, the anchor's room events):
// each a map of the fourteen common fields (AddCommonFields), the five identifying fields ("report_action_name",
// "key", "web_name", "big_module", "small_module") and a report's extras, sent in key order with type 102 through
// SendReportCantixNew. They read the object's room record, which only WriteLaunchLive replaces. UI thread.
//
//   CReportLiveShow::GetInstance()->ExposureLiveMainPage();
#include <CXProtocol/CXProtocol.h>
#include <stdint.h>

#include <win/cstring.h>
#include <win/thread.h>
#include <win/types.h>

#include "report/BeautifyReportInfo.h"
#include "report/CReportBase.h"
#include "report/CReportLiveShowRecord.h"
#include "report/DownloadReportInfo.h"

class CReportLiveShow : public CReportBase {
 public:
  static CReportLiveShow* GetInstance();

  // ---- statistics and technical reports ----
  BOOL ReportLiveEvent1(int code, int role, int cost);
  int ReportLiveTech2(unsigned elapsed, int role);
  int ReportLiveTech3(unsigned elapsed, int role);
  BOOL ReportLiveLoginResult(int code);
  BOOL ReportLiveEvent5(int code, int role);
  int ReportLiveTech7(unsigned elapsed, int role);
  int ReportLiveTech100(unsigned processors, unsigned clock, unsigned memory, int role);
  // time: seconds since 1970.
  int ReportLiveTech101(unsigned duration, int64_t time);
  BOOL ReportLiveDownloadLrc(int code, CString text);
  BOOL ReportLiveDownloadZrc(int code, CString text);
  BOOL ReportLiveDownloadNote(int code, CString text);
  // The live song information was downloaded: the web text (the web service's host name) and type 56; always.
  int ReportWebServiceResult(const DownloadReportInfo* record);
  // A live work download; the technical report adds the client address (GetClientIP).
  BOOL ReportLiveEvent58(int code, CString text, int number, int cost);

  // ---- product reports ----
  // Inserts the fourteen common fields (nothing, after the guard line, without a status manager).
  void AddCommonFields(ReportFieldMap& map);
  // "ServerReport_"/"ClientIP" of the configuration store; empty when there is none.
  static CString GetClientIP();
  // "%02u" six times: year, month, day, hour, minute, second (14 digits for years from 1000).
  static CString FormatOperTime(const SYSTEMTIME& time);

  void WriteLaunchLive(const CReportLiveShowRecord& record);
  void WriteDissolveLive();
  void WriteRealTimeStart();
  void WriteRecord();
  void WriteFilterBeauty(const BeautifyReportInfo& info);
  void WritePcKick();
  void ExposureScanPage();
  void ExposureSettingsPage();
  void ClickSettingsStartLive();
  void ClickSettingsThirdFlow();
  void ExposureLiveMainPage();
  void ClickEndLive();

  const CReportLiveShowRecord& Record() const { return m_record; }

 private:
  CReportLiveShow() : CReportBase(6) {}
  // The common fields, the row's five identifying fields, the extras (already in `map`), then the send.
  void SendProductReport(const wchar_t* page, const wchar_t* module, const wchar_t* smallModule,
                         const wchar_t* action, const ReportFieldMap& extras = {});

  CReportLiveShowRecord m_record;
};
