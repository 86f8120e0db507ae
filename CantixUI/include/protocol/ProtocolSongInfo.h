#pragma once
// The song-information record: what the service said of one song (the reply's envelope, its flags, the ids of the
// audio files and the four Base64 contents: plain lyric, Zrc, romanised Zrc, note), then what the song downloads
// fill in (the download task, the percent and the paths of the song's files). One type serves the song-information
// reply (22833) and the end of a song download (24027); NotifySongInfo is its second name. Plain values: copies are
// member-wise, and every window gets its own copy.
#include <stdint.h>

#include <win/cstring.h>

struct ProtocolSongInfo {
  int m_hTask = 0;           // the song-information task
  CStringW m_strCantixMid;   // data "strCantixMid" (the id asked for when the reply carries none)
  int m_nResult = 0;         // 0, the network library's code, the reply's subcode or a code of the client's own
  int iCode = 0;
  int iSubCode = 0;
  CStringW strMessage;
  int iDefault = 0;
  int iAdjust = 0;
  int iHasCp = 0;            // the rights flag
  int iHasSegment = 0;
  int iSegmentStartMs = 0;
  int iSegmentEndMs = 0;
  int iStatus = 0;
  uint32_t lSongMask = 0;
  CStringW strFileMid;
  CStringW strAccompanyFileMid;
  CStringW strSongFileMid;   // the singer track
  CStringW strContentLrc;    // "mapContent" "CONTENT_LRC" "strContent", and so on
  CStringW strContentZrc;
  CStringW strContentRoma;
  CStringW strContentNote;
  CStringW strHcContentPassBack;
  // Filled by the song downloads.
  int m_nDownloadTaskId = 0;
  int m_nPercent = 0;
  uint32_t m_nAccompanySize = 0;
  CStringW m_strNotePath;
  CStringW m_strZrcPath;
  CStringW m_strRomaZrcPath;
  CStringW m_strLrcPath;
  CStringW m_strPcmPath;
  CStringW m_strAccompanyPcmPath;
  CStringW m_strSingerPcmPath;
  CStringW m_strAccompanyAacPath;
  CStringW m_strSingerAacPath;
};

typedef ProtocolSongInfo NotifySongInfo;
