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
