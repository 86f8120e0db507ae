#pragma once
// Counts a play of a work: GET <CGI base>/fcgi-bin/fcg_work_play_count?<token>&callback=jsoncallback&shareid=
// <share id>&ptime=10 with the login cookie block. The reply (a script) is not read. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>

class CProtocolPlayOutputCount : public CProtocolCgiBase {
 public:
  // The task handle; 0 when nothing was sent (an empty share id among others).
  int SendPlayOutputCount(const CStringW& shareId);
};
