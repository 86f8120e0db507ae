#pragma once
// The album picture download: the picture's URL into a local file through the download host. Its completion reports
// the download and posts 22840 with wParam the result code (0, the engine's code, or kResultHttpBase + the HTTP
// status) and lParam the task handle. UI thread; a running download is cancelled when it is destroyed.
#include <protocol/CProtocolDLBase.h>
#include <protocol/ProtocolCommon.h>

#include <map>

class CProtocolDownloadAlbum : public CProtocolDLBase {
 public:
  // The task handle; 0 when nothing was started.
  int GetCompete(const CStringW& url, const CStringW& path);
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;
  void Stop() { m_tasks.CancelAll(); }

 private:
  RequestStamps m_pending;
};
