#pragma once
// The package download of the updater: the package into the target path, then its detached signature from the
// same address + ".sig" into the target path + ".sig", over the network library's download host. The download
// counts as done (27027 with 0) only when both arrived; a failure of either gives 27027 with its result (the
// signature's missing file gives a result other than 0 too). Posts to the registered windows:
//   27026 (position 0..255 of the package, 0 while its size is unknown), 27027 (result), 27028 (package size).
// Lives as long as the updater window; UI thread.
#include <protocol/CProtocolDLBase.h>

#include <win/cstring.h>

enum : UINT {
  WM_CANTIXUP_DOWNLOAD_PROGRESS = 27026,
  WM_CANTIXUP_DOWNLOAD_COMPLETED = 27027,
  WM_CANTIXUP_DOWNLOAD_FILESIZE = 27028,
};

class CProtocolDownloadPackage : public ProtocolBase::CProtocolDLBase {
 public:
  // The package's task id; 0 when nothing was started.
  int GetCompete(const CStringW& url, const CStringW& path);

  void OnTaskNotifyFileSize(int64_t fileSize, int hTask) override;
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override;
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;

  int GetFileSize() const { return m_iFileSize; }
  // received ÷ total × 255, cut; 0 for a total of 0.
  static int ProgressPosition(int64_t total, int64_t received);
  // The result posted when the signature's download could not even start.
  static constexpr int kSignatureNotStarted = -1;

 private:
  int m_iFileSize = 0;
  int m_packageTask = 0;
  int m_signatureTask = 0;
  CStringW m_url;
  CStringW m_path;
};
