#pragma once
// The kick retry of a room live elsewhere: GET <CGI base>/fcgi-bin/fcg_room_kick_retry?<token>&roomid=<room>&
// anchorid=<anchor>&uid=<the user's uid>&key=<the user's web key> with the login cookie block. Its reply posts
// 28024 with wParam the result and lParam a new RoomCodeInfo ("-23224": try again; "0": done). How often to try
// is the caller's. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolLiveRoomKickRetry : public CProtocolCgiBase {
 public:
  // The task handle; 0 when nothing was sent (no CGI host or status manager, an empty room id, nobody logged in).
  int GetRoomInfo(const CStringW& roomId, const CStringW& anchorId);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
