#pragma once
// Room information: GET <CGI base>/fcgi-bin/fcg_room_info?<token>&roomid=<room> with the login cookie block. Its
// reply posts 22827 with wParam the result and lParam a new RoomCodeInfo carrying the service's "code" as text
// ("-23225": the room is live elsewhere; "-23223": live elsewhere and linked). The kick retry reads its reply the
// same way. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolGetRoomInfo : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  // The task handle; 0 when nothing was sent (no CGI host, an empty room id).
  int GetRoomInfo(const CStringW& roomId);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

  // The record of a finished room request: the reply's "code" as text with result 0; for a failed request or an
  // unreadable reply (kResultRoomUnreadable) that result, also as the text.
  static RoomCodeInfo ReadRoomCode(int ret, const CStringW& reply);
};
