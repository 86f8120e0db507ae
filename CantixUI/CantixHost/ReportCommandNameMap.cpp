/*
 * Holds the fixed table from report command numbers, 1 to 36, to their names. It is built at the
 * first call and shared by later ones, so the entry read from the server settings keeps the text
 * it had at that moment.
 */
#include <CantixCommon/ServiceNames.h>
#include <HBHost/ReportCommandNameMap.h>

// The reference stays valid until the process ends its statics. The map is const, so look numbers
// up with find: operator[] does not compile, and a number outside the table has no entry.
const std::map<int, std::wstring>& ReportCommandNameMap() {
  static const std::map<int, std::wstring> names = {
      {1, vocora::service::GetServerSetting(vocora::service::kUploadHost)},
      {2, L"cv.download.lrc"},
      {3, L"cv.download.zrc"},
      {4, L"cv.download.track"},
      {5, L"cv.download.cdn.info"},
      {6, L"cv.download.cdn.race"},
      {7, L"cv.download.songinfo"},
      {8, L"cv.download.note"},
      {9, L"cv.download.cover"},
      {10, L"cv.cgi.download.track"},
      {11, L"cv.cgi.feedback"},
      {12, L"cv.cgi.download.albumid"},
      {13, L"cv.cgi.rank"},
      {14, L"cv.profile.getprofile"},
      {15, L"cv.live.download.track"},
      {16, L"cv.live.download.lrc"},
      {17, L"cv.live.download.zrc"},
      {18, L"cv.live.download.note"},
      {19, L"cv.live.download.output"},
      {20, L"cv.live.open.web"},
      {21, L"cv.live.login.imsdk"},
      {22, L"cv.live.enter.room"},
      {23, L"cv.decode.aac"},
      {24, L"cv.decode.ori"},
      {25, L"cv.init.lyric"},
      {26, L"cv.build.graph"},
      {27, L"cv.online.play"},
      {28, L"cv.local.play"},
      {29, L"cv.client.err"},
      {30, L"cv.jrclient.crash"},
      {31, L"cv.jr.CertificateError"},
      {32, L"cv.xk.fast.login"},
      {33, L"cv.xk.account.login"},
      {34, L"cv.xk.qr.login"},
      {35, L"cv.chatterly.login"},
      {36, L"cv.kickoff.login"},
  };
  return names;
}
