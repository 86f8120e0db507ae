#pragma once
// The live room's push address: GET <CGI base>/fcgi-bin/fcg_room_push_url?<token>&roomid=<room> with the login
// cookie block. Its reply posts 22851 with wParam the result and lParam a new OBSUrlInfo ("strUrl", "strCode").
// UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolGetOBSUrl : public CProtocolCgiBase {
 public:
  // The task handle; 0 when nothing was sent.
  int GetUserFinance(const CStringW& roomId);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
