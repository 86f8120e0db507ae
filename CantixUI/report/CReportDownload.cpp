/*
 * Builds the kind 1 reports for the stages of fetching a song. Most builders give one result to
 * ReportByRule in two shapes: a statistics record under its own command number, and a technical
 * list of text, code and, where the caller passes one, cost. The two technical-only builders skip
 * the channel rule.
 */
#include "report/CReportDownload.h"

#include <CantixCommon/Log.h>

CReportDownload* CReportDownload::GetInstance() {
  static CReportDownload report;
  return &report;
}

BOOL CReportDownload::ReportDownloadCdnInfo(int code, CString text, int cost) {
  return ReportByRule(5, code, cost, text, 50, {text, I(code), I(cost)});
}

BOOL CReportDownload::ReportDownloadCdnRace(int code, CString text, int cost) {
  return ReportByRule(6, code, cost, text, 51, {text, I(code), I(cost)});
}

BOOL CReportDownload::ReportDownloadSongInfo(int code, CString text, int cost) {
  return ReportByRule(7, code, cost, text, 52, {text, I(code), I(cost)});
}

// Takes no cost: the statistics record gets 0 and the technical list stops at the code.
BOOL CReportDownload::ReportDownloadLrc(int code, CString text) {
  return ReportByRule(2, code, 0, text, 53, {text, I(code)});
}

BOOL CReportDownload::ReportDownloadNote(int code, CString text) {
  return ReportByRule(8, code, 0, text, 54, {text, I(code)});
}

BOOL CReportDownload::ReportDownloadZrc(int code, CString text) {
  return ReportByRule(3, code, 0, text, 55, {text, I(code)});
}

// Positions matter, and CReportLiveShow::ReportWebServiceResult sends the same list, so a change
// here alters both reports.
std::vector<CString> CReportDownload::TrackValues(const DownloadReportInfo& r) {
  // first text, result code, time cost, third number, third text, second text, fourth number, fourth text
  return {r.strMid, I(r.nResult), I(r.nTimeCost), I(r.nDownloadTaskId), r.strClientIp, r.strServerIp,
          I(r.nServerPort), r.strLocalDns};
}

BOOL CReportDownload::ReportDownloadTrack(const DownloadReportInfo* record) {
  if (!record) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"ReportDownload",
                      __LINE__, L"pNotifySongInfo");
    return FALSE;
  }
  return ReportByRule(4, record->nResult, record->nTimeCost, record->strMid, 56, TrackValues(*record));
}

BOOL CReportDownload::ReportDownloadCover(int code, CString text, int cost) {
  return ReportByRule(9, code, cost, text, 57, {text, I(code), I(cost)});
}

int CReportDownload::ReportTechCgiKind12(CString text) {
  return SendTech(12, {text, L"0"});
}

// Code 404 gives a web text with resultcode 404 and tmcost 0; only the technical send's result is
// returned.
int CReportDownload::ReportHttpCodeFromWeb(CString url, int httpCode) {
  SendWeb(WebServiceHostName() + L"/httpcode", httpCode, 0);
  return SendTech(58, {url, I(httpCode)});
}
