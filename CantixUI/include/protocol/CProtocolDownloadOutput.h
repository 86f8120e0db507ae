#pragma once
// A work's audio download: the video play address when the detail has one, else the play address, into the
// client's temporary folder as <share id>.aac. Progress posts 22834 (lParam a new DownloadProgressInfo, the
// percent only rising); the end posts 22841 with wParam the result (0, the network library's code or
// kResultHttpBase + the HTTP status) and lParam a new OutputDownloadInfo. UI thread.
#include <protocol/CProtocolDLBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include <map>

#include <win/thread.h>

class CProtocolDownloadOutput : public CProtocolDLBase {
 public:
  CProtocolDownloadOutput();
  ~CProtocolDownloadOutput() override;

  // The address a work is fetched from: the video play address when not empty, else the play address.
  static CStringW PickOutputUrl(const CStringW& playUrl, const CStringW& videoUrl);
  // The temporary folder + share id + ".aac"; empty for a share id that cannot name a file.
  static CStringW OutputFilePath(const CStringW& shareId);

  // Under the request's lock. The task handle; 0 when nothing was started (no download host, an address that is
  // not http, an empty path).
  int DownLoadOutputFile(const CStringW& shareId, const CStringW& url, const CStringW& path);
  // Cancels the running download; nothing is posted for it.
  void StopDownload();
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override;
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;

 private:
  CRITICAL_SECTION m_lock;
  struct Running {
    RequestStamp stamp;
    CStringW shareId;
    int percent = -1;
  };
  std::map<int, Running> m_running;
};
