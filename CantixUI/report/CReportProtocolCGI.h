#pragma once
// Kind 4: the results of the client's CGI requests (feedback, album id, accompaniment, user portrait, web key);
// the URL is the request's full CGI address, the cost the milliseconds from sending to the reply. The address
// may carry the login key or its token: the statistics detail, the technical value and the log line show them
// redacted. Builders with a statistics record return TRUE; ReportProtocolCgiTech returns SendReportTechNew's
// result.
//
//   CReportProtocolCGI::GetInstance()->ReportCgiFeedback(url, code, elapsed);
#include <win/cstring.h>
#include <win/types.h>

#include "report/CReportBase.h"

class CReportProtocolCGI : public CReportBase {
 public:
  static CReportProtocolCGI* GetInstance();

  BOOL ReportCgiFeedback(CString url, int code, int cost);
  BOOL ReportCgiDownloadAlbumId(CString url, int code, int cost);
  BOOL ReportCgiDownloadTrack(CString url, int code, int cost);
  BOOL ReportGetProfile(CString url, int code, int cost);
  // The web-key request failed; always.
  int ReportProtocolCgiTech(CString url, int code, int cost);

 private:
  CReportProtocolCGI() : CReportBase(4) {}
  BOOL Report(int commandId, int techType, const CString& url, int code, int cost);
  int SendCgiTech(int techType, const CString& url, int code, int cost);
};
