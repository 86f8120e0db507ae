#pragma once
// The queue of work uploads: one TCP upload per PID of the local catalogue, retried on the next servers (the
// service's upload host first, then the backup list of the user's carrier from the server configuration), the
// share id stored with the work, the result reported, and each event forwarded to the window that asked.
//
// UI thread only: AddUpload, Cancel and the delegate slots (which the event notifier made here runs there).
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <SharedUtil/SharedUtil.h>
#include <upload/CProtocolUploadSongsTcp.h>

class CUploadSongs : public Instance<CUploadSongs>, public NSUpload::IDelegate {
 public:
  static constexpr int kMaxRetries = 10;

  CUploadSongs();
  ~CUploadSongs() override;

  int AddUpload(const CString& pid, NSUpload::IDelegate* delegate);
  BOOL Cancel(const CString& pid);

  void OnUploadStart(const CString& pid) override;
  void OnUploadProgress(const CString& pid, uint64_t done, uint64_t total) override;
  void OnUploadComplete(const CString& pid, int code, const CString& shareId, const CString& detail) override;

  static bool IsRetryableError(int code);
  // The manager's server list (for the tests and the log).
  const std::deque<NSUpload::ServerEntry>& servers() const { return m_servers; }

 protected:
  // Sends the upload's result report and, when `statValue` is not 0, the statistics record of command 29.
  virtual void ReportResult(const CString& pid, int code, int statValue, const NSUpload::ServerEntry& server);

 private:
  struct Entry {
    std::shared_ptr<CProtocolUploadSongsTcp> upload;
    NSUpload::UploadInfo info;
    int retries = 0;
    NSUpload::IDelegate* delegate = nullptr;
  };

  bool InitThreadPool();
  void LoadTimeOuts();
  void Retry(Entry& entry);
  void AddBackupServers(Entry& entry);

  std::shared_ptr<ThreadPool> m_pool;
  std::map<CString, std::shared_ptr<Entry>> m_uploads;
  std::shared_ptr<EventNotifyMgr> m_notifier;
  std::deque<NSUpload::ServerEntry> m_servers;
  std::set<std::string> m_known;
  int m_connectTimeOutMs = 0;
  int m_uploadTimeOutMs = 0;
};
