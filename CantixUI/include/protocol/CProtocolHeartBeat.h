#pragma once
// The room heartbeat: GET <CGI base>/fcgi-bin/fcg_room_heartbeat?<token>&roomid=<room>&type=0&visitor=1 with the
// login cookie block. Its reply posts 22831 (to the room's windows) with wParam the result and lParam a new
// HeartBeatInfo: the interval in seconds ("iHeartBeatInterval") and whether the reply carried one. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolHeartBeat : public CProtocolCgiBase {
 public:
  // The task handle; 0 when nothing was sent.
  int SendHeartBeat(const CStringW& roomId);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
