#pragma once
// The service as the client sees it, in one place: where its hosts are, the paths and query forms of the requests
// that the client and the service agree on, and the framing of the TCP upload of a work.
//
// Hosts are settings of the domain "SERVER_" in the shared configuration store, whose defaults are the built-in
// hosts. The built-in hosts sit on the reserved ".invalid" domain, so nothing leaves the machine until a setting
// names a real service; the local stand-in of the service (testing/service) is reached the same way. The stand-in
// serves every request listed in kServiceRequests and speaks the upload framing below; its tests check both.
//
// Format strings have the system's wide meanings (%s is a wide text): use the platform's printf family. Any
// thread may read a setting (the store takes its own lock).
#include <stdint.h>

#include <cwchar>
#include <string>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>

namespace vocora::service {

// ---- Where the service is: domain "SERVER_" ----------------------------------------------------------------

inline constexpr const wchar_t* kServerDomain = L"SERVER_";

struct ServerSetting {
  const wchar_t* key;
  const wchar_t* builtIn;
};

// Scheme and host (no "/" at the end) of the client's CGIs, "fcg_cv_update" included.
inline constexpr ServerSetting kCgiBase{L"CgiBase", L"http://cgi.vocora.invalid"};
// The service's web pages: "/pcclient" there is the Referer of the cookie block and the home of page defaults.
inline constexpr ServerSetting kWebBase{L"WebBase", L"http://www.vocora.invalid"};
// Behaviour and technical reports.
inline constexpr ServerSetting kReportBase{L"ReportBase", L"http://stat.vocora.invalid"};
// The network library's statistics ("/fcgi-bin/player_stat.fcg").
inline constexpr ServerSetting kStatBase{L"StatBase", L"http://stat.vocora.invalid"};
// The statistics reporter ("/w.cgi").
inline constexpr ServerSetting kTalloBase{L"TalloBase", L"http://tallo.vocora.invalid"};
// The default song download host, ending in "/" (the song task adds one more, so file paths start with "//").
inline constexpr ServerSetting kDownloadBase{L"DownloadBase", L"http://dl.vocora.invalid/"};
// Album pictures (kAlbumPicturePath below), avatars and covers.
inline constexpr ServerSetting kImageBase{L"ImageBase", L"http://img.vocora.invalid"};
// The first upload server; backup servers come from the server configuration ("Upload"/"BackupIp*").
inline constexpr ServerSetting kUploadHost{L"UploadHost", L"upload.vocora.invalid"};
inline constexpr ServerSetting kUploadPort{L"UploadPort", L"80"};
// The log mail (implicit TLS).
inline constexpr ServerSetting kMailHost{L"MailHost", L"smtp.vocora.invalid"};
inline constexpr ServerSetting kMailPort{L"MailPort", L"465"};
// The log mail's account, sender and support mailbox (deployment values built in; a setting replaces them) and
// the CA file its TLS trusts in place of the system's store (empty: the system's store).
inline constexpr ServerSetting kMailUser{L"MailUser", L"vocorawork001@vocora.invalid"};
inline constexpr ServerSetting kMailPassword{L"MailPassword", L"kqvtmrzhpwxnbdel"};
inline constexpr ServerSetting kMailSender{L"MailSender", L"vocorawork001@vocora.invalid"};
inline constexpr ServerSetting kMailSupport{L"MailSupport", L"support@vocora.invalid"};
inline constexpr ServerSetting kMailCaFile{L"MailCaFile", L""};

// The hosts whose pages may send the client page commands: host names separated by ";", where an entry that
// starts with "." stands for every host below that domain (ports are not compared). A page elsewhere is refused.
inline constexpr ServerSetting kPageHosts{L"PageHosts", L".vocora.invalid"};
// The help page on going live with an outside streaming tool (opened in the default browser).
inline constexpr ServerSetting kLiveToolHelpPage{L"LiveToolHelpPage", L"http://help.vocora.invalid/live/outside-tool"};

inline constexpr ServerSetting kServerSettings[] = {kCgiBase,    kWebBase,      kReportBase, kStatBase,
                                                    kTalloBase,  kDownloadBase, kImageBase,  kUploadHost,
                                                    kUploadPort, kMailHost,     kMailPort,   kPageHosts};

// Upload time-outs in seconds (read with GetInt; no built-in value: the upload's own rules apply).
inline constexpr const wchar_t* kUploadConnectTimeOut = L"UploadConnectTimeOut";
inline constexpr const wchar_t* kUploadTimeOut = L"UploadTimeOut";

// The setting's value; its built-in value when the store is missing or holds no text or an empty one.
inline std::wstring GetServerSetting(const ServerSetting& setting) {
  std::wstring value;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  wchar_t* text = nullptr;
  if (store && store->GetString(kServerDomain, setting.key, &text) && text) {
    value = text;
    store->FreeString(text);
  }
  return value.empty() ? std::wstring(setting.builtIn) : value;
}

// A port setting as a number; the built-in value when the setting is not a port (1-65535).
inline uint16_t GetServerSettingPort(const ServerSetting& setting) {
  auto parse = [](const std::wstring& text) -> long {
    wchar_t* end = nullptr;
    long n = text.empty() ? 0 : std::wcstol(text.c_str(), &end, 10);
    return end && *end == 0 && n > 0 && n <= 65535 ? n : 0;
  };
  long port = parse(GetServerSetting(setting));
  return static_cast<uint16_t>(port ? port : parse(setting.builtIn));
}

// ---- Requests ------------------------------------------------------------------------------------------------
// A CGI's address is its base setting + its path + "?", then (for the client's own CGIs) the common token
// parameters, then the query below. Replies are UTF-8 JSON {"code", "subcode", "message", "default", "data"}.

// Song information: data "strCantixMid", the file MIDs, flags and "mapContent"; the pass-back text is
// data kSongInfoPassBackKey.
inline constexpr const wchar_t* kSongInfoCgi = L"/fcgi-bin/fcg_song_info";
inline constexpr const wchar_t* kSongInfoQuery = L"&cantix_mid=%s&type=%s";
inline constexpr const wchar_t* kSongInfoPassBackKey = L"strHcContentPassBack";
// Album id: data "albummid".
inline constexpr const wchar_t* kAlbumIdCgi = L"/fcgi-bin/fcg_album_id";
inline constexpr const wchar_t* kAlbumIdQuery = L"&cantix_mid=%s";
// CDN information (no token parameters).
inline constexpr const wchar_t* kCdnInfoCgi = L"/fcgi-bin/fcg_cdn_info";
inline constexpr const wchar_t* kCdnInfoQuery = L"iNetType=2&strOpenUDID=%s&vctDomain=";
// Rank of a score.
inline constexpr const wchar_t* kRankCgi = L"/fcgi-bin/fcg_rank_beat";
inline constexpr const wchar_t* kRankQuery = L"&method=get_tips&avg_score=%d&total_score=%d&cantix_mid=%s";
// Web key: data "wkey", "wkey_expire_in", "wkey_renewal_after" (seconds).
inline constexpr const wchar_t* kLoginWebKeyCgi = L"/fcgi-bin/fcg_login_web";
inline constexpr const wchar_t* kLoginWebKeyQuery = L"&uid=%s&openid=%s&openkey=%s";
// Balances: data "flowernum" and the second currency kFinanceGemKey.
inline constexpr const wchar_t* kUserFinanceCgi = L"/fcgi-bin/fcg_user_finance";
inline constexpr const wchar_t* kFinanceGemKey = L"gemnum";
// Server configuration: data is {domain: {key: value}}, merged into the status manager's configuration map.
inline constexpr const wchar_t* kServerConfCgi = L"/fcgi-bin/fcg_server_conf";
// Search suggestions: data kSuggestListKey, an array of texts.
inline constexpr const wchar_t* kSuggestCgi = L"/fcgi-bin/fcg_suggest";
inline constexpr const wchar_t* kSuggestQuery = L"&key=%s";
inline constexpr const wchar_t* kSuggestListKey = L"list";
// Update check (its query is the updater's own).
inline constexpr const wchar_t* kUpdateCgi = L"/fcgi-bin/fcg_cv_update";
// Log upload (POST): body kCrashReportBody with the URL-encoded Base64 file, "stuck_log" or "sdk_log", the
// file's MD5 in lower-case hex and the file name.
inline constexpr const wchar_t* kCrashReportCgi = L"/fcgi-bin/fcg_crash_report";
inline constexpr const wchar_t* kCrashReportBody = L"data=%s&ReportType=%s&md5=%s&filename=%s";
// Work detail: data "uid", "content", "cantix_mid", "singer_name", "song_name", kWorkSingerIdKey, "playurl",
// "playurl_video".
inline constexpr const wchar_t* kWorkDetailCgi = L"/fcgi-bin/fcg_work_detail";
inline constexpr const wchar_t* kWorkDetailQuery = L"&shareid=%s";
inline constexpr const wchar_t* kWorkSingerIdKey = L"singer_id";
// Live rooms. Room information and kick retry answer with their result in "code".
inline constexpr const wchar_t* kRoomInfoCgi = L"/fcgi-bin/fcg_room_info";
inline constexpr const wchar_t* kRoomInfoQuery = L"&roomid=%s";
inline constexpr const wchar_t* kRoomKickRetryCgi = L"/fcgi-bin/fcg_room_kick_retry";
inline constexpr const wchar_t* kRoomKickRetryQuery = L"&roomid=%s&anchorid=%s&uid=%s&key=%s";
inline constexpr const wchar_t* kRoomSongCgi = L"/fcgi-bin/fcg_room_song";
inline constexpr const wchar_t* kRoomHeartBeatCgi = L"/fcgi-bin/fcg_room_heartbeat";
inline constexpr const wchar_t* kRoomDeviceSwitchCgi = L"/fcgi-bin/fcg_room_device_switch";
inline constexpr const wchar_t* kRoomExitAVCgi = L"/fcgi-bin/fcg_room_exit_av";
inline constexpr const wchar_t* kRoomExitAVQuery = L"&roomid=%s&anchorid=%s";
inline constexpr const wchar_t* kRoomPushUrlCgi = L"/fcgi-bin/fcg_room_push_url";
inline constexpr const wchar_t* kRoomPushUrlQuery = L"&roomid=%s";
inline constexpr const wchar_t* kWorkPlayCountCgi = L"/fcgi-bin/fcg_work_play_count";
// Pictures: pre-upload (data "img_url", "img_exist") and upload (POST, body kImageUploadBody; data "img_url").
inline constexpr const wchar_t* kImageCgi = L"/fcgi-bin/fcg_image";
inline constexpr const wchar_t* kImagePreUploadQuery = L"&method=preupload&img_md5=%s";
inline constexpr const wchar_t* kImageUploadQuery = L"&method=upload&file_size=%d&img_md5=%s&img_url=%s";
inline constexpr const wchar_t* kImageUploadBody = L"img_data=%s";
// Feedback (POST).
inline constexpr const wchar_t* kFeedbackCgi = L"/fcgi-bin/fcg_feedback";
// Reports (POST "data=<Bce, Base64, URL-encoded>&<extra query>"), the network statistics and the statistics
// reporter, on their own bases.
inline constexpr const wchar_t* kBehaviourReportCgi = L"/fcgi-bin/fcg_cvdc_report";
inline constexpr const wchar_t* kTechReportCgi = L"/fcgi-bin/fcg_pctech_report";
inline constexpr const wchar_t* kPlayerStatCgi = L"/fcgi-bin/player_stat.fcg";
inline constexpr const wchar_t* kTalloCgi = L"/w.cgi";
// Album pictures under the image base: + "/%c/%c/" (the album MID's last-but-one and last characters) + MID.jpg.
inline constexpr const wchar_t* kAlbumPicturePath = L"/music/photo/mid_album_500";

struct ServiceRequest {
  const wchar_t* path;
  const ServerSetting* base;
  bool post;
};

// Every request of the client to the service's CGIs, with the base it goes to.
inline constexpr ServiceRequest kServiceRequests[] = {
    {kSongInfoCgi, &kCgiBase, false},
    {kAlbumIdCgi, &kCgiBase, false},
    {kCdnInfoCgi, &kCgiBase, false},
    {kRankCgi, &kCgiBase, false},
    {kLoginWebKeyCgi, &kCgiBase, false},
    {kUserFinanceCgi, &kCgiBase, false},
    {kServerConfCgi, &kCgiBase, false},
    {kSuggestCgi, &kCgiBase, false},
    {kUpdateCgi, &kCgiBase, false},
    {kCrashReportCgi, &kCgiBase, true},
    {kWorkDetailCgi, &kCgiBase, false},
    {kRoomInfoCgi, &kCgiBase, false},
    {kRoomKickRetryCgi, &kCgiBase, false},
    {kRoomSongCgi, &kCgiBase, false},
    {kRoomHeartBeatCgi, &kCgiBase, false},
    {kRoomDeviceSwitchCgi, &kCgiBase, false},
    {kRoomExitAVCgi, &kCgiBase, false},
    {kRoomPushUrlCgi, &kCgiBase, false},
    {kWorkPlayCountCgi, &kCgiBase, false},
    {kImageCgi, &kCgiBase, false},
    {kImageCgi, &kCgiBase, true},
    {kFeedbackCgi, &kCgiBase, true},
    {kBehaviourReportCgi, &kReportBase, true},
    {kTechReportCgi, &kReportBase, true},
    {kPlayerStatCgi, &kStatBase, true},
    {kTalloCgi, &kTalloBase, true},
};

// ---- TCP upload of a work ------------------------------------------------------------------------------------
// Frame: kUploadMagic, u32 body length (big-endian, at most kUploadMaxBody), u16 command, u16 version, u32
// sequence number, body. Bodies are Bce values at the tags below (FileData is raw bytes, at most the block size).
// The client sends ControlReq, waits for ControlRsp (code 0 goes on), sends FileHead and then the file in
// FileData frames from byte 0; the server answers each FileData with a DataAck and, once it holds the whole
// file, checks its size and SHA-1 and ends with Result.
namespace upload {

inline constexpr char kMagic[4] = {'V', 'C', 'U', 'P'};
inline constexpr uint16_t kVersion = 1;
inline constexpr uint32_t kMaxBody = (1u << 20) + 4096u;
inline constexpr uint32_t kDefaultBlockSize = 64u * 1024u;

enum Command : uint16_t {
  kControlReq = 1,
  kControlRsp = 2,
  kFileHead = 3,
  kFileData = 4,
  kDataAck = 5,
  kResult = 6,
};

// ControlReq: the upload description in this order (texts UTF-8; the local path stays with the client);
// kReqScores is a list of ints.
enum ControlReqTag : uint8_t {
  kReqLoginKind = 0,  // 7 (account kind 0) or 8 (account kind 1)
  kReqOpenId = 1,
  kReqLoginKey = 2,
  kReqUploadKind = 3,  // 101 for ".m4a", else 103
  kReqMediaType = 4,   // 2 for ".m4a", else 1
  kReqConstant = 5,    // 3
  kReqQua = 6,
  kReqPid = 7,
  kReqSha1 = 8,  // 40 lower-case hex digits
  kReqSize = 9,  // low 32 bits
  kReqMid = 10,
  kReqDes = 11,
  kReqAlbumUrl = 12,
  kReqReservedText = 13,
  kReqReservedInt = 14,
  kReqTotalScore = 15,
  kReqSentenceCount = 16,
  kReqScores = 17,
  kReqRank = 18,
  kReqPassBack = 19,
};
enum ControlRspTag : uint8_t { kRspCode = 0, kRspDescription = 1, kRspUrl = 2, kRspSession = 3, kRspBlockSize = 4 };
enum FileHeadTag : uint8_t { kHeadSession = 0, kHeadPid = 1, kHeadSize = 2, kHeadSha1 = 3, kHeadPostfix = 4 };
enum DataAckTag : uint8_t { kAckReceived = 0 };
enum ResultTag : uint8_t { kResultCode = 0, kResultShareId = 1, kResultDescription = 2, kResultUrl = 3 };

// Completion codes of the client's own (the server's codes pass through as they are).
inline constexpr int kCodeConnectTimeOut = 1000321;
inline constexpr int kCodeNoProgress = 1000322;  // no progress within the upload time-out, or closed mid-way
inline constexpr int kCodeBadFrame = 1000323;    // malformed or unexpected frame
inline constexpr int kCodeReadError = 1000324;   // the local file could not be read
inline constexpr int kCodeNoShareId = 1000320;   // the server reported success without a share id
inline constexpr int kCodeCancelled = 1000330;
// Server codes: a size or SHA-1 that does not match the file received.
inline constexpr int kCodeSizeMismatch = -301;
inline constexpr int kCodeSha1Mismatch = -302;

}  // namespace upload
}  // namespace vocora::service
