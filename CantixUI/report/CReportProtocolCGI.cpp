/*
 * Turns the outcome of one CGI request into a statistics record and a technical report. The four
 * BOOL builders differ only in their pair of ids, a statistics command and a technical type, and
 * share Report. ReportProtocolCgiTech goes straight to SendCgiTech, so it adds no statistics
 * record and does not ask TechWanted.
 */
#include "report/CReportProtocolCGI.h"

#include <CantixCommon/Log.h>

CReportProtocolCGI* CReportProtocolCGI::GetInstance() {
  static CReportProtocolCGI report;
  return &report;
}

int CReportProtocolCGI::SendCgiTech(int techType, const CString& url, int code, int cost) {
  const CString type = I(techType);
  const CString info = I(code);
  // The logger redacts the address's secrets.
  melodex::WriteLog(melodex::kLogInfo, L"CGI上报：m_eReportType=%d,strReportType=%s,strUrl=%s,strInfo=%s", GetKind(),
                    type.GetString(), url.GetString(), info.GetString());
  return SendTech(techType, {url, info, I(cost)});
}

BOOL CReportProtocolCGI::Report(int commandId, int techType, const CString& url, int code, int cost) {
  // The statistics record is added whatever TechWanted says; only the technical report depends on
  // it.
  AddTallo(commandId, code, cost, url);
  if (TechWanted())
    SendCgiTech(techType, url, code, cost);
  return TRUE;
}

BOOL CReportProtocolCGI::ReportCgiFeedback(CString url, int code, int cost) {
  return Report(11, 50, url, code, cost);
}

BOOL CReportProtocolCGI::ReportCgiDownloadAlbumId(CString url, int code, int cost) {
  return Report(12, 51, url, code, cost);
}

BOOL CReportProtocolCGI::ReportCgiDownloadTrack(CString url, int code, int cost) {
  return Report(10, 52, url, code, cost);
}

BOOL CReportProtocolCGI::ReportGetProfile(CString url, int code, int cost) {
  return Report(14, 55, url, code, cost);
}

int CReportProtocolCGI::ReportProtocolCgiTech(CString url, int code, int cost) {
  return SendCgiTech(56, url, code, cost);
}
