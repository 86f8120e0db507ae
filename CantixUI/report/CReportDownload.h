#pragma once
// Kind 1: the download reports of the song road (song information, CDN information and race, lyric, note and Zrc
// files, tracks, album pictures, the accompaniment request's web texts). Callers: the server requests and the
// song download manager, the live CDN race and the live song downloads. Every builder runs on its caller's thread
// and returns TRUE, except the technical-only ones, which return SendReportTechNew's result.
//
//   CReportDownload::GetInstance()->ReportDownloadLrc(0, mid);
#include <vector>

#include <win/cstring.h>

#include "report/CReportBase.h"
#include "report/DownloadReportInfo.h"

class CReportDownload : public CReportBase {
 public:
  static CReportDownload* GetInstance();

  BOOL ReportDownloadCdnInfo(int code, CString text, int cost);
  BOOL ReportDownloadCdnRace(int code, CString text, int cost);
  BOOL ReportDownloadSongInfo(int code, CString text, int cost);
  BOOL ReportDownloadLrc(int code, CString text);
  BOOL ReportDownloadNote(int code, CString text);
  BOOL ReportDownloadZrc(int code, CString text);
  BOOL ReportDownloadTrack(const DownloadReportInfo* record);
  BOOL ReportDownloadCover(int code, CString text, int cost);
  // The accompaniment came from the cache: technical type 12 (text, "0"), always.
  int ReportTechCgiKind12(CString text);
  // The accompaniment request ended with an HTTP error: the web text "<web service host>/httpcode" and type 58,
  // always.
  int ReportHttpCodeFromWeb(CString url, int httpCode);

  // The technical values of a track record (type 56), shared with the live kind's web-service result.
  static std::vector<CString> TrackValues(const DownloadReportInfo& record);

 private:
  CReportDownload() : CReportBase(1) {}
};
