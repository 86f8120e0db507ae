/*
 * Reports how one upload of a work ended: the statistics record is added on each call, the web and
 * technical reports only when TechWanted agrees.
 */
#include "report/CReportUpload.h"

CReportUpload* CReportUpload::GetInstance() {
  static CReportUpload report;
  return &report;
}

BOOL CReportUpload::ReportUploadResult(CString workId, int code, CString clientAddress, CString serverAddress,
                                       uint16_t port, CString localDns) {
  AddTallo(1, code, 0, workId);
  if (TechWanted()) {
    SendWeb(UploadHostName(), code, 0);
    SendTech(2, {workId, I(code), clientAddress, serverAddress, U(port), localDns});
  }
  return TRUE;
}
