#pragma once
// The record of one finished track download that the song download manager and the live song downloads hand to
// ReportDownloadTrack and ReportWebServiceResult (by pointer; the builder only reads it). Fields in the order
// the technical report takes them from: result code, first text, time cost, third number, second text, fourth
// number, third text, fourth text.
#include <win/cstring.h>

struct DownloadReportInfo {
  int nResult = 0;
  CString strMid;  // the song's MID
  int nTimeCost = 0;  // elapsed milliseconds
  int nDownloadTaskId = 0;
  CString strServerIp;  // the server's address
  int nServerPort = 0;
  CString strClientIp;
  CString strLocalDns;
};
