#pragma once
// SEAM: the download and request reports of the song road, in one place, until the report builders land in the
// client library (report/). Each function stands for the builder of the same name and takes its arguments; today
// each only writes a log line ("report seam: ..."). When the builders are here, each body becomes one call of its
// builder and this header goes away; nothing else of the song road changes.
#include <stdint.h>

#include <win/cstring.h>

namespace report_seam {

// The download result record of a track as the track report reads it.
struct DownloadTrack {
  int result = 0;
  CStringW mid;
  int costMs = 0;
  int downloadTaskId = 0;
  CStringW serverIp;
  int serverPort = 0;
  CStringW clientIp;
  CStringW localDns;
};

// CReportDownload (kind 1).
void DownloadCdnInfo(int code, const CStringW& text, int cost);
void DownloadCdnRace(int code, const CStringW& text, int cost);
void DownloadSongInfo(int code, const CStringW& text, int cost);
void DownloadLrc(int code, const CStringW& text);
void DownloadZrc(int code, const CStringW& text);
void DownloadNote(int code, const CStringW& text);
void DownloadTrackReport(const DownloadTrack& record);
void DownloadCover(int code, const CStringW& text, int cost);
void TechCgiKind12(const CStringW& text);
void HttpCodeFromWeb(const CStringW& url, int status);
// CReportProtocolCGI (kind 4).
void CgiDownloadAlbumId(const CStringW& url, int code, int cost);
void CgiDownloadTrack(const CStringW& url, int code, int cost);
void GetProfile(const CStringW& url, int code, int cost);
void ProtocolCgiTech(const CStringW& url, int code, int cost);

}  // namespace report_seam
