#pragma once
// A track download (accompaniment kind 1, singer track kind 2) into a local file through the download host.
//
// Progress posts 22834 with wParam 0 and lParam a new DownloadProgressInfo: the percent received is passed on
// only when it grows, mapped into 0-50 for kind 2 and into 50-100 for any other kind. The end posts, for mode 1,
// 22847 (kind 1) or 22848 (kind 2), for other modes 22849 or 22850, with wParam the result code (0, the engine's
// code, or kResultHttpBase + the HTTP status) and lParam a new DownloadCompeteInfo carrying the song's id given
// with SetMid. UI thread; a running download is cancelled when the request is stopped or destroyed.
#include <protocol/CProtocolDLBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include <map>

class CProtocolGetCompete : public CProtocolDLBase {
 public:
  // The task handle; 0 (with the assertion line "pZLNetworkDL" when there is no download host) when nothing was
  // started.
  int GetCompete(const CStringW& url, const CStringW& path, int kind, int mode);
  void SetMid(const CStringW& mid) { m_strMid = mid; }
  void OnTaskNotifyFileSize(int64_t fileSize, int hTask) override;
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override;
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;
  void Stop() { m_tasks.CancelAll(); }

 private:
  struct Running {
    RequestStamp stamp;
    int kind = 0;
    int mode = 0;
    int percent = -1;  // the last one posted
    int64_t size = 0;
  };
  std::map<int, Running> m_running;
  CStringW m_strMid;
};
