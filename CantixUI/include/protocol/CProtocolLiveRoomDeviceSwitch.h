#pragma once
// The anchor's device switch: GET <CGI base>/fcgi-bin/fcg_room_device_switch?<token>&roomid=<room>&anchorid=
// <anchor>&ispc=1 with the login cookie block. Its reply posts 22852 with wParam the result and lParam a new
// DeviceSwitchInfo ("iSwitchStatus"). UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolLiveRoomDeviceSwitch : public CProtocolCgiBase {
 public:
  // The task handle; 0 when nothing was sent.
  int GetUserFinance(const CStringW& roomId, const CStringW& anchorId);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
