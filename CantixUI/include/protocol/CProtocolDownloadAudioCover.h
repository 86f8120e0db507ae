#pragma once
// The audio room's cover: a picture address (http only) into a file. Nothing is posted; the end is logged. UI
// thread.
#include <protocol/CProtocolDLBase.h>
#include <protocol/ProtocolCommon.h>

class CProtocolDownloadAudioCover : public CProtocolDLBase {
 public:
  // The task handle; 0 when nothing was started.
  int DownloadAudioCover(const CStringW& url, const CStringW& path);
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;

 private:
  RequestStamps m_pending;
};
