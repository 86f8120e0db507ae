#pragma once
// What the client's requests share beyond the protocol bases: the hosts from the client's registry of services,
// the addresses of its CGIs, the token parameters and the login cookie block, the message numbers of their
// replies, and the checks that keep outside ids out of paths and URLs. Free functions; the UI thread (the status
// manager and the registry lock themselves).
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <protocol/CProtocolTaskList.h>
#include <stdint.h>

#include <map>
#include <string>

#include <win/cstring.h>
#include <win/types.h>

class IStatusMgrHost;

// Replies of the requests and of the song download manager (private window messages).
enum ProtocolMessage : UINT {
  WM_PROTOCOL_USER_FINANCE = 22830,
  WM_PROTOCOL_CDN_INFO = 22831,
  WM_PROTOCOL_CDN_RACE = 22832,
  WM_PROTOCOL_SONG_INFO = 22833,
  WM_PROTOCOL_DOWNLOAD_PROGRESS = 22834,
  WM_PROTOCOL_PORTRAIT = 22837,
  WM_PROTOCOL_RANK = 22838,
  WM_PROTOCOL_ALBUM_ID = 22839,
  WM_PROTOCOL_ALBUM_PICTURE = 22840,
  WM_PROTOCOL_ACCOMPANY_DONE = 22847,  // track downloads of mode 1
  WM_PROTOCOL_SINGER_DONE = 22848,
  WM_PROTOCOL_ACCOMPANY_DONE2 = 22849,  // of any other mode
  WM_PROTOCOL_SINGER_DONE2 = 22850,
  WM_PROTOCOL_SERVER_CONF = 22854,
  WM_PROTOCOL_GET_ROOMINFO = 22827,
  WM_PROTOCOL_ROOM_SONG = 22829,
  WM_PROTOCOL_HEARTBEAT = 22831,  // to the room's windows (22831 is the CDN information's too)
  WM_PROTOCOL_OUTPUT_DOWNLOAD = 22841,
  WM_PROTOCOL_OBS_URL = 22851,
  WM_PROTOCOL_DEVICE_SWITCH = 22852,
  WM_PROTOCOL_OUTPUT_INFO = 24029,
  WM_PROTOCOL_OUTPUT_AVATAR = 24030,
  WM_PROTOCOL_OUTPUT_COVER = 24031,
  WM_PROTOCOL_OUTPUT_LYRIC = 24032,
  WM_PROTOCOL_ROOM_KICK_RETRY = 28024,
  WM_PROTOCOL_IMAGE = 10094,
  WM_PROTOCOL_SMART_SEARCH = 10102,
  WM_ON_GET_LOGIN_WEBKEY = 10110,
  WM_PROTOCOL_UPDATE_CHECK = 27025,
  WM_ON_SONG_DOWNLOAD_START = 24025,
  WM_ON_SONG_DOWNLOAD_PROGRESS = 24026,
  WM_ON_SONG_DOWNLOAD_END = 24027,
};

// Result codes of the client's own (the network library's codes and the service's subcodes pass through).
enum ProtocolResult : int {
  kResultCdnInfoUnreadable = 1000201,   // CDN information: no JSON, or a field missing or mistyped
  kResultSongInfoUnreadable = 1000202,  // song information: the same
  kResultUserFinanceUnreadable = 1000203,
  kResultServerConfUnreadable = 1000204,
  kResultNoDownloadHost = 1000205,  // no further host left for the accompaniment
  kResultTaskGone = 1000206,        // the accompaniment could not be restarted: its task is gone
  kResultBadMid = 1000207,          // a song id that cannot name a cache folder
  kResultRankFailed = 1000208,
  kResultAlbumIdNetwork = 1000209,
  kResultAlbumIdReply = 1000210,
  kResultNoTrack = 1000211,             // a track cannot be asked for: no CDN prefix or suffix, or no file id
  kResultWebKeyUnreadable = 1000212,    // web key: no JSON, or no usable key (only reported)
  kResultOutputInfoUnreadable = 1000213,  // work detail: no JSON, or a field missing or mistyped
  kResultRoomUnreadable = 1000214,        // a live-room reply: the same
  kResultOutputInfoFailed = 1000215,      // the live rooms' code for a work detail that failed
  kResultImageUnreadable = 1000216,       // a picture reply: the same
  kResultHttpBase = 1000000,  // + the HTTP status of a download the server refused
  kResultUpdateNetwork = 1010000,
  kResultUpdateUnreadable = 1010001,
};

// ---- hosts and settings ---------------------------------------------------------------------------------------

// The hosts of the client's registry (made on first use); null, with the assertion line "pZLNetworkCgi" /
// "pZLNetworkDL" / "pStatusMgrHost" / "pZLNetworkPost" in the log, when there is none. `source` and `line` name
// the caller in it.
ZLNetwork::IZLNetworkCgi* GetCgiHost(const wchar_t* source, int line);
ZLNetwork::IZLNetworkDL* GetDownloadHost(const wchar_t* source, int line);
IStatusMgrHost* GetStatusMgr(const wchar_t* source, int line);
ZLNetwork::IZLNetworkPost* GetPostHost(const wchar_t* source, int line);
// A singleton holding requests calls this right after it is made: from then on, once the process exits (before the
// singleton is destroyed, while the network library's own objects may be gone already), requests cancel nothing.
void GuardHostsAtExit();
// "Assert failed!! File:%s, line:%d, operation:<what>" at level 4.
void LogProtocolAssert(const wchar_t* source, int line, const wchar_t* what);

// ---- addresses ------------------------------------------------------------------------------------------------

// "g_tk_openkey=" + HashLoginKey of the login record's open key (of its web key when `openKeyChoice` is 0), after
// "?" or "&" of a non-empty address, alone for an empty one. `flag` is not read. Without a status manager: its
// assertion line and an empty text.
CStringW AppendCgiCommonParams(const CStringW& address, BOOL flag, BOOL openKeyChoice);
// The CGI's address: the "SERVER_"/"CgiBase" setting + path + "?", followed by the token parameters when `tokens`.
CStringW MakeCgiUrl(const wchar_t* path, bool tokens);
// The login cookie block of the client's CGIs: "Cookie: ver=<version>; qua=<qua>; openid=<open id>;
// openkey=<web key>\r\nReferer: <web base>/pcclient\r\n". With `withLogin` false the block of requests that carry
// no login (the update check): "Cookie: ver=<version>; qua=<qua>; \r\nReferer: ...".
CStringW GetLoginCookieHeader(bool withLogin = true);

// Sends a GET of `url` with the login cookie block for `callback` and keeps its task in `tasks`; the task, 0 when
// none was sent (without a CGI host its assertion line names `source` and `line`).
int StartCgi(ZLNetwork::CZLNetworkCgiCallback* callback, ProtocolBase::CProtocolTaskList& tasks,
             const wchar_t* source, int line, const CStringW& url);
// The same as a POST of `body` (form data; the host sends it in code page 936).
int StartPost(ZLNetwork::CZLNetworkPostCallback* callback, ProtocolBase::CProtocolTaskList& tasks,
              const wchar_t* source, int line, const CStringW& url, const CStringW& body);
// A value for a query: UTF-8 percent-encoded, so that it cannot add parameters of its own.
CStringW QueryValue(const CStringW& value);
// A local file's bytes, at most `maxBytes`; false when it cannot be read or is longer.
bool ReadLocalFile(const CStringW& path, size_t maxBytes, std::string& bytes);
// Base64 of the bytes, form-encoded for a POST body.
CStringW FormBase64(const std::string& bytes);
// 32 lower-case hexadecimal digits of the bytes' MD5.
CStringW Md5HexOf(const std::string& bytes);

// ---- outside ids ----------------------------------------------------------------------------------------------

// A song, file or album id of the service: 1 to 64 ASCII letters, digits, "_" or "-". Such an id can name a
// folder or file and travel in a URL path or query as it is; anything else is refused.
bool IsServiceId(const CStringW& id);
// A server prefix of the CDN list: "http://" + host + path ending in "/", printable ASCII without blanks.
bool IsServerPrefix(const CStringW& prefix);
// Milliseconds since `startTick` on the platform's tick count (wraps like the tick count).
DWORD TicksSince(DWORD startTick);

// What a request remembers of one running task.
struct RequestStamp {
  DWORD startTick = 0;
  CStringW url;
  CStringW path;  // a download's target
};

// The stamps of a request's running tasks, kept beside its task list.
class RequestStamps {
 public:
  // Keeps a started task (0: none was started) in `tasks`, with its stamp.
  void Keep(ProtocolBase::CProtocolTaskList& tasks, int hTask, const RequestStamp& stamp);
  // True when the finished task was the request's: its stamp goes into `stamp` and both forget the task.
  bool Take(ProtocolBase::CProtocolTaskList& tasks, int hTask, RequestStamp& stamp);
  // Starts a plain download of `url` into `path` for `callback` and keeps it; the task, 0 when none was started
  // (without a download host its assertion line names `source` and `line`).
  int StartDownload(ZLNetwork::CZLNetworkDLCallback* callback, ProtocolBase::CProtocolTaskList& tasks,
                    const wchar_t* source, int line, const CStringW& url, const CStringW& path);

 private:
  std::map<int, RequestStamp> m_stamps;
};

// ---- downloads --------------------------------------------------------------------------------------------------

// The result code of a finished download: 0, the engine's code, or kResultHttpBase + the HTTP status of a refusal.
int DownloadResultCode(int ret, int httpStatus);
// The address of the server a download task talked to ("a.b.c.d" and the port); empty and 0 when unknown.
void TaskServerAddress(ZLNetwork::IZLNetworkCommon* host, int hTask, CStringW& ip, uint16_t& port);
