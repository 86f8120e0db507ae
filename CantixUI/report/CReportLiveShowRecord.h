#pragma once
// The anchor's room record as the live-room product reports read it (the anchor window fills its own from the
// room page's "init" data and hands it to CReportLiveShow::WriteLaunchLive). Empty texts and zero numbers until
// then; copied member by member.
#include <stdint.h>

#include <win/cstring.h>
#include <win/types.h>

struct CReportLiveShowRecord {
  CString userSig;
  CString identifier;
  int32_t nReserved1 = 0;  // not reported
  int32_t iRelationId = 0;
  int32_t nGroupId = 0;
  int32_t otherDevice = 0;
  int32_t liveStatus = 0;
  CString roomid;
  CString showid;
  int32_t deviceType = 0;
  uint64_t channelID = 0;
  BOOL iNeedTaped = FALSE;
  int32_t iSupportAudio = 0;  // non-zero: an audio-only room
  int32_t nReserved2 = 0;  // not reported

  CReportLiveShowRecord& operator=(const CReportLiveShowRecord& other) = default;
};
