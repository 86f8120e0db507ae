#pragma once
// An avatar download: the picture's address (http only) into a local file. Success posts 22837 with lParam a new
// PortraitInfo {task, path}; a failure is reported and posts nothing. UI thread.
#include <protocol/CProtocolDLBase.h>
#include <protocol/ProtocolCommon.h>

#include <map>

class CProtocolGetUserPortrait : public CProtocolDLBase {
 public:
  // The task handle; 0 when nothing was started (no host, or an address that is not http).
  int GetPortrait(const CStringW& url, const CStringW& path);
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;

 private:
  RequestStamps m_pending;
};
