#pragma once
// Kind 3: the result of an upload of a work, from the upload manager on cancel (code 1000330, empty addresses)
// and on completion. TRUE.
//
//   CReportUpload::GetInstance()->ReportUploadResult(pid, code, clientIp, serverIp, port, localDns);
#include <stdint.h>

#include <win/cstring.h>
#include <win/types.h>

#include "report/CReportBase.h"

class CReportUpload : public CReportBase {
 public:
  static CReportUpload* GetInstance();

  // Statistics command 1 (the upload service's host name) with the work id as detail; under the technical rule
  // the web text (command the upload host), then technical type 2.
  BOOL ReportUploadResult(CString workId, int code, CString clientAddress, CString serverAddress, uint16_t port,
                          CString localDns);

 private:
  CReportUpload() : CReportBase(3) {}
};
