#pragma once
// The header block that every report of the client hands to the report library with its values:
//
//   Cookie: ver=<client version>; qua=<client identity>; openid=<open id>; openkey=<web key>\r\n
//   Referer: <"SERVER_"/"WebBase">/pcclient\r\n
//
// taken from the login record of the status manager (empty fields keep their key and "="). It carries the web key,
// so it goes only to the report service as request headers: never into a log line or a report's values.
// One stateless object per process (GetInstance); any thread (the status manager locks itself).
#include <win/cstring.h>

class CTechReport {
 public:
  static CTechReport* GetInstance();
  // Empty, after the guard line for pStatusMgrHost (source "TechReport", line 50), without a status manager.
  CString GetCookieHeader();

  // The block itself, with the guard line of the given source and line.
  static CString BuildCookieHeader(const wchar_t* assertSource, int assertLine);

 private:
  CTechReport() = default;
};
