#pragma once
// Tells the service that the anchor left the AV room: GET <CGI base>/fcgi-bin/fcg_room_exit_av?<token>&roomid=
// <room>&anchorid=<anchor> with the login cookie block. Nothing is posted back. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>

class CProtocolNotifyExitAVRoom : public CProtocolCgiBase {
 public:
  // The task handle; 0 when nothing was sent.
  int SendNotifyExitAVRoom(const CStringW& roomId, const CStringW& anchorId);
};
