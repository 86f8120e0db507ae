#include "report/CReportDownload.h"

#include <CantixCommon/Log.h>

CReportDownload* CReportDownload::GetInstance() {
  static CReportDownload report;
  return &report;
}

BOOL CReportDownload::ReportDownloadCdnInfo(int code, CString text, int cost) {
  AddTallo(5, code, cost, text);
  if (TechWanted())
    SendTech(50, {text, I(code), I(cost)});
  return TRUE;
}

BOOL CReportDownload::ReportDownloadCdnRace(int code, CString text, int cost) {
  AddTallo(6, code, cost, text);
  if (TechWanted())
    SendTech(51, {text, I(code), I(cost)});
  return TRUE;
}

BOOL CReportDownload::ReportDownloadSongInfo(int code, CString text, int cost) {
  AddTallo(7, code, cost, text);
  if (TechWanted())
    SendTech(52, {text, I(code), I(cost)});
  return TRUE;
}

BOOL CReportDownload::ReportDownloadLrc(int code, CString text) {
  AddTallo(2, code, 0, text);
  if (TechWanted())
    SendTech(53, {text, I(code)});
  return TRUE;
}

BOOL CReportDownload::ReportDownloadNote(int code, CString text) {
  AddTallo(8, code, 0, text);
  if (TechWanted())
    SendTech(54, {text, I(code)});
  return TRUE;
}

BOOL CReportDownload::ReportDownloadZrc(int code, CString text) {
  AddTallo(3, code, 0, text);
  if (TechWanted())
    SendTech(55, {text, I(code)});
  return TRUE;
}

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
  AddTallo(4, record->nResult, record->nTimeCost, record->strMid);
  if (TechWanted())
    SendTech(56, TrackValues(*record));
  return TRUE;
}

BOOL CReportDownload::ReportDownloadCover(int code, CString text, int cost) {
  AddTallo(9, code, cost, text);
  if (TechWanted())
    SendTech(57, {text, I(code), I(cost)});
  return TRUE;
}

int CReportDownload::ReportTechCgiKind12(CString text) {
  return SendTech(12, {text, L"0"});
}

int CReportDownload::ReportHttpCodeFromWeb(CString url, int httpCode) {
  SendWeb(WebServiceHostName() + L"/httpcode", httpCode, 0);
  return SendTech(58, {url, I(httpCode)});
}
