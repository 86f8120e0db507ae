#pragma once
// The TCP upload of one work: a control request with the work's description, the file head, the file in blocks,
// and the server's result with the share id. The transfer runs on the upload pool's thread; start, progress and
// completion reach the delegate as tasks of the process's event notifier (the UI thread), in order. After Cancel
// nothing more reaches the delegate.
//
// Codes of the completion: 0; the server's own codes (-100, -212, -501, ...); 1000321 connect time-out; 1000322 no
// progress within the upload time-out, or the server closed mid-way; 1000323 a malformed or unexpected frame;
// 1000324 the file could not be read; 1900000 + the socket error (a refused connection is 1910061).
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <win/cstring.h>

class ThreadPool;

namespace NSUpload {

class IDelegate {
 public:
  virtual ~IDelegate() = default;
  virtual void OnUploadStart(const CString& pid) = 0;
  virtual void OnUploadProgress(const CString& pid, uint64_t done, uint64_t total) = 0;
  // `detail`: the server's description, and its URL after a line break when it gave one.
  virtual void OnUploadComplete(const CString& pid, int code, const CString& shareId, const CString& detail) = 0;
};

struct ServerEntry {
  std::string host;
  uint16_t port = 80;
  bool operator==(const ServerEntry& other) const { return host == other.host && port == other.port; }
};

// What the packets carry, in the order of the control request.
struct UploadInfo {
  std::string host;
  uint16_t port = 80;
  int connectTimeOutMs = 0;
  int uploadTimeOutMs = 0;
  int loginKind = 0;  // 7 or 8
  std::string openId;
  std::string loginKey;
  int uploadKind = 0;  // 101 ".m4a", else 103
  int mediaType = 0;   // 2 ".m4a", else 1
  int constant = 3;
  std::string qua;
  std::string pid;
  CString filePath;
  std::string sha1;
  uint32_t fileSize = 0;
  std::string mid;
  std::string des;
  std::string albumUrl;
  std::string reservedText;
  int reservedInt = 0;
  int totalScore = 0;
  int sentenceCount = 0;
  std::vector<int32_t> scores;
  int scoreRank = 0;
  std::string passBack;
  std::deque<ServerEntry> servers;
  // Filled by the upload.
  std::string shareId;
};

}  // namespace NSUpload

class CProtocolUploadSongsTcp : public std::enable_shared_from_this<CProtocolUploadSongsTcp> {
 public:
  // An upload time-out of 0 is an inactivity guard of this long.
  static constexpr int kDefaultUploadTimeOutMs = 120000;
  static constexpr int kDefaultConnectTimeOutMs = 30000;

  CProtocolUploadSongsTcp(const NSUpload::UploadInfo& info, std::shared_ptr<ThreadPool> pool,
                          NSUpload::IDelegate* delegate);
  ~CProtocolUploadSongsTcp();

  // UI thread. Fills the description from the login record and the work's record in the local catalogue; 0 or
  // a start code of the upload manager (1000315-1000319). Host, port, time-outs and servers are the manager's.
  int InitUploadInfo(const CString& pid);
  // The login part of the description from the current login record; 0 or 1000318.
  int RefreshLogin();

  // UI thread. Posts OnUploadStart and starts the transfer on the pool.
  void BeginUpload();
  // Any thread: stops the transfer and closes the connection; no delegate call follows.
  void Cancel();

  NSUpload::UploadInfo& info() { return m_info; }
  // The share id once the completion was posted.
  std::string GetShareId() const;

 private:
  void Run();
  int Transfer(std::string* description, std::string* url);
  void Post(std::function<void(NSUpload::IDelegate*)> call);

  NSUpload::UploadInfo m_info;
  // Not owned: the last owner of the pool must never be a transfer on the pool's own thread.
  std::weak_ptr<ThreadPool> m_pool;
  NSUpload::IDelegate* m_delegate;
  std::shared_ptr<std::atomic<bool>> m_cancelled;
  int m_wake[2] = {-1, -1};  // a pipe that wakes the transfer's waits on Cancel
  mutable std::mutex m_lock;
  std::string m_shareId;
};
