// SEAM (see ReportSeam.h): log lines in place of the report builders until they land.
#include <CantixCommon/Log.h>

#include "protocol/ReportSeam.h"

namespace report_seam {

namespace {

// URLs are logged without their query: queries carry keys.
CStringW WithoutQuery(const CStringW& url) {
  // "a/b?key=1" is cut to "a/b"; a URL without "?" is returned whole.
  const int query = url.Find(L'?');
  return query < 0 ? url : url.Left(query);
}

// Common form of the log lines: name is the report the call stands for, and text holds whatever
// identifies the item, a URL only after WithoutQuery.
void Line(const wchar_t* name, int code, const CStringW& text, int cost) {
  melodex::WriteLog(melodex::kLogInfo, L"report seam: %s, code = %d, text = %s, cost = %d", name, code,
                    text.GetString(), cost);
}

}  // namespace

void DownloadCdnInfo(int code, const CStringW& text, int cost) {
  Line(L"ReportDownloadCdnInfo", code, text, cost);
}
void DownloadCdnRace(int code, const CStringW& text, int cost) {
  Line(L"ReportDownloadCdnRace", code, text, cost);
}
void DownloadSongInfo(int code, const CStringW& text, int cost) {
  Line(L"ReportDownloadSongInfo", code, text, cost);
}
// This report has no cost argument, so its line shows cost = 0, as do those for Zrc and notes.
void DownloadLrc(int code, const CStringW& text) {
  Line(L"ReportDownloadLrc", code, text, 0);
}
void DownloadZrc(int code, const CStringW& text) {
  Line(L"ReportDownloadZrc", code, text, 0);
}
void DownloadNote(int code, const CStringW& text) {
  Line(L"ReportDownloadNote", code, text, 0);
}
// Writes its own line because task id and server do not fit the common form. The track's mid is
// logged as text; clientIp and localDns are not written.
void DownloadTrackReport(const DownloadTrack& record) {
  melodex::WriteLog(melodex::kLogInfo,
                    L"report seam: ReportDownloadTrack, code = %d, text = %s, cost = %d, task = %d, server = %s:%d",
                    record.result, record.mid.GetString(), record.costMs, record.downloadTaskId,
                    record.serverIp.GetString(), record.serverPort);
}
void DownloadCover(int code, const CStringW& text, int cost) {
  Line(L"ReportDownloadCover", code, text, cost);
}
// There is no result code to pass, so the line shows code = 0, which here does not mean success.
void TechCgiKind12(const CStringW& text) {
  Line(L"ReportTechCgiKind12", 0, text, 0);
}
// The HTTP status takes the place of the code.
void HttpCodeFromWeb(const CStringW& url, int status) {
  Line(L"ReportHttpCodeFromWeb", status, WithoutQuery(url), 0);
}
// From here on the URL comes first and the code second, the reverse of the download reports, and
// it is reordered for Line. Code and cost are both int, so the compiler will not notice them being
// swapped.
void CgiDownloadAlbumId(const CStringW& url, int code, int cost) {
  Line(L"ReportCgiDownloadAlbumId", code, WithoutQuery(url), cost);
}
void CgiDownloadTrack(const CStringW& url, int code, int cost) {
  Line(L"ReportCgiDownloadTrack", code, WithoutQuery(url), cost);
}
void GetProfile(const CStringW& url, int code, int cost) {
  Line(L"ReportGetProfile", code, WithoutQuery(url), cost);
}
void ProtocolCgiTech(const CStringW& url, int code, int cost) {
  Line(L"ReportProtocolCgiTech", code, WithoutQuery(url), cost);
}

}  // namespace report_seam
