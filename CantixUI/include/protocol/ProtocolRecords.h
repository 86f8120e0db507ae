#pragma once
// The result records of the client's requests (besides the song and CDN records, which have headers of their own).
// Plain values: a request posts a new copy to every window, and the window frees it (unless a request says the
// record stays its own).
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <win/cstring.h>

// 22834: progress of a track download (the percent already mapped to the track's half).
struct DownloadProgressInfo {
  int m_hTask = 0;
  int m_nPercent = 0;
};

// 22847-22850: the end of a track download.
struct DownloadCompeteInfo {
  int m_hTask = 0;
  int m_bIsCache = 0;  // 1: the file was complete already
  int m_nPercent = 100;
  CStringW m_strMid;   // the song whose track it is (given to the request by the song task)
  uint32_t m_nFileSize = 0;
  int m_nTimeCost = 0;  // ms from the start to the end
  CStringW m_strServerIp;
  uint16_t m_nServerPort = 0;
  int m_nResult = 0;  // 0, the network library's code, or kResultHttpBase + the HTTP status
  int m_nDownloadTaskId = 0;
};

// 22832: the winner of the CDN race (empty when every candidate failed).
struct CdnRaceResult {
  CStringW strHost;
  uint32_t uElapsed = 0;
};

// 22838: the rank of a score. The request's own record.
struct RankInfo {
  int nScoreRank = 0;  // data "score_rank"
  CStringW strTips;    // data "tips"
  int nIsChampion = 0;  // data "is_champion"
};

// 10110: a new web key and its times in seconds, as texts.
struct LoginWebKeyInfo {
  CStringW strWebKey;
  CStringW strExpireTime;
  CStringW strRequestInterval;
};

// 22830 (as wParam): the balances.
struct UserFinanceInfo {
  int nResult = 0;  // 0, the network library's code, or kResultUserFinanceUnreadable
  int nCode = 0;
  int nSubCode = 0;
  int nFlowerNum = 0;
  int nGemNum = 0;
};

// 22837: an avatar downloaded.
struct PortraitInfo {
  int m_hTask = 0;
  CStringW m_strPath;
};

// domain -> key -> value, narrow texts (UTF-8) as the service sends them.
typedef std::map<std::string, std::map<std::string, std::string>> ServerConfigMap;

// 22854: the server configuration (already merged into the status manager's when nResult is 0).
struct ServerConfInfo {
  int nResult = 0;
  int nCode = 0;
  int nSubCode = 0;
  ServerConfigMap config;
};

// The update check's reply, kept by the request (27025 carries only the result and the task).
struct UpdateCheckRequest {
  int code = 0;
  int subcode = 0;
  CStringW message;
  int defaultValue = 0;
  CStringW strDownloadUrl;
  CStringW strPacketDesc;
  CStringW strPacketHash;
  CStringW strPacketName;
  int nPacketSize = 0;
  CStringW strPacketVersion;
  int nReleaseType = 0;
  int nUpdateType = 0;  // 1 recommended, 2 forced
};

// 24025 and 24026 (as wParam): a song download's start (percent 0) and progress.
struct SongDownloadProgress {
  CStringW strMid;
  int nPercent = 0;
};

// 24029: a work's detail. Texts as the service sends them (outside input: a caller that makes a path or URL of one
// checks it first).
struct OutputInfo {
  int nResult = 0;  // 0, the network library's code, kResultOutputInfoUnreadable or the reply's subcode
  int nCode = 0;
  int nSubCode = 0;
  CStringW strShareId;  // the share id the request was made with
  CStringW strUid;      // the author's muid
  CStringW strContent;
  CStringW strMid;  // "cantix_mid": the song's mid
  CStringW strSingerName;
  CStringW strName;  // "song_name"
  CStringW strSingerId;
  CStringW strPlayUrl;       // "playurl"
  CStringW strPlayUrlVedio;  // "playurl_video"
};
// 24030, 24031, 24032: a file of a work's detail (the author's avatar, the cover, the lyric) fetched to a path.
struct OutputFileInfo {
  int nResult = 0;  // 0 or the download's error
  CStringW strPath;
};
// 22841: the end of a work's download.
struct OutputDownloadInfo {
  int nResult = 0;  // 0, the network library's code, or kResultHttpBase + the HTTP status
  int nSubCode = 0;
  CStringW strSongId;
  CStringW strShareId;
  CStringW strLocalFile;
  CStringW strDecodedFile;  // the work's decoded audio, filled by whoever decodes it
  int nTimeCost = 0;  // ms from the start to the end
  uint32_t nFileSize = 0;
};
// 22827: room information, and 28024: a kick retry; the service's "code" as text ("-23225", "-23223", "-23224",
// "0", ...), the client's own result code as text when no reply was read.
struct RoomCodeInfo {
  int nResult = 0;
  CStringW strCode;
};
// 22829 (as wParam): the room's current song. The request's own record, valid while the request lives.
struct RoomSongInfo {
  int nResult = 0;
  int nCode = 0;
  int nSubCode = 0;
  CStringW strSongname;
  CStringW strSingerName;
  CStringW strSupportInfo;
  int state = 0;  // 1 play, 2 pause, 3 stop
  CStringW strSongid;
  int uSongListNum = 0;
  int songtype = 0;  // 1 song, 2 work
  CStringW cover;
  CStringW album_mid;
  int iVersion = 0;
  int sentence_count = 0;
  int is_segment = 0;
  int segment_start = 0;
  int segment_end = 0;
  int64_t videotimetamp = 0;
  int64_t banzoutimestamp = 0;
  CStringW strMid;
  int iSupporterNum = 0;
  CStringW strVersion;

  // The id to play: the song id of a song, the mid of a work, else empty.
  CStringW GetPlayId() const { return songtype == 1 ? strSongid : songtype == 2 ? strMid : CStringW(); }
  void Reset() { *this = RoomSongInfo(); }
};
// 22831 (the room's window): the heartbeat's interval in seconds.
struct HeartBeatInfo {
  int nInterval = 0;
  int bHasInterval = 0;  // the reply carried "iHeartBeatInterval"
};
// 22852: the anchor's device switch.
struct DeviceSwitchInfo {
  int nResult = 0;
  int nSwitchStatus = 0;  // "iSwitchStatus"
};
// 22851: the room's push address.
struct OBSUrlInfo {
  int nResult = 0;
  CStringW strUrl;
  CStringW strCode;
};
// 10094: a picture of the service. As the upload's input: image address, title, local file, a number; as the
// pre-upload's result: the address the service knows the picture by ("img_url"), the third text emptied and the
// number "img_exist".
struct UploadResultInfo {
  CStringW strImgUrl;
  CStringW strTitle;
  CStringW strLocalFile;
  int nNumber = 0;
};
