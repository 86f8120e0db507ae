#pragma once
// One resumable HTTP download: size query (or the piece file of an earlier run), the data file through the file
// store, one or two ranged pieces on connections of its own, the piece file kept up to date, the server's MD5
// checked, the data file renamed to the target, every step posted to the requester (through the notification
// window, dropped once the requester is gone). In read mode the bytes already written can be read while the rest
// arrives.
//
// Threads: Start, ExternalStop, ExternalResume and IsSameUrl on the task manager's worker; restarts (retries,
// redirects) on the retry timer's thread, serialised with those by the start lock; the HTTP callbacks on the
// transport's threads; OnDLFSWrite on the file store's thread; Read, Mute, GetInfo and GetQueryAddress on any
// caller's thread. Held by the manager through a fund::mtshared_ptr.
#include <ZLNetwork/CDLReadFile.h>
#include <ZLNetwork/CDLFS.h>
#include <ZLNetwork/CDLStrategy.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/CPieceDescMgr.h>
#include <ZLNetwork/DLRequest.h>
#include <ZLNetwork/EngineParts.h>
#include <ZLNetwork/IHttpCallback.h>
#include <ZLNetwork/NetAddress.h>
#include <ZLNetwork/ProxyInfo.h>
#include <ZLNetwork/critical_section.h>
#include <ZLNetwork/mtshared_ptr.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ZLNetwork {

class ITaskCallback;

enum DLNotifyKind : int32_t {
  TE_BEFORE_DL = 1,
  TE_DL_PROGRESS = 2,
  TE_DL_END = 3,
};

class CDLTask : public IDLTask, public IHttpCallback, public IDLFSCallback {
 public:
  // Redirects followed in one run of the task (from its caller's Start on).
  static const int kMaxRedirects = 10;
  // Bytes queued with the file store above which the network thread waits for the disk.
  static const size_t kMaxQueuedBytes = 12u << 20;

  CDLTask(ITaskCallback* callback, uint32_t id, const std::string& cacheDir);
  ~CDLTask() override;

  // IDLTask
  void SetProxy(const ProxyInfo& proxy) override;
  int Start(const DLRequest& request) override;
  int ExternalStop() override;
  int ExternalResume() override;
  void Mute() override;
  bool IsMuted();
  int Read(int64_t offset, char* buffer, int length, int* count) override;
  bool IsSameUrl(const DLRequest& request, bool byFileName) override;
  void GetInfo(DLTaskInfo* out) override;
  void GetQueryAddress(uint32_t* ip, uint16_t* port) override;

  // IHttpCallback
  void OnHttpConnected(uint32_t handle) override;
  void OnHttpHeader(uint32_t handle, const ResponseHead& head) override;
  void OnHttpData(uint32_t handle, const ResponseHead& head, const char* data, uint32_t length) override;
  void OnHttpEnd(uint32_t handle, int error) override;
  void OnHttpClose(uint32_t handle, int reason) override;

  // IDLFSCallback
  void OnDLFSWrite(int error, int64_t offset, uint32_t length, uint32_t user) override;

  static bool AnalyzUrl(const std::string& url, std::string* host, uint16_t* port, std::string* object);
  // Cache folder + the URL's file name (made safe) + ".cache" (+ ".read" and "(n)" for a private copy).
  static std::string MakeDefaultPath(const std::string& cacheDir, const std::string& url, bool newForExisting);
  // 0 with the digest, 1 for a null path, else the C error number.
  static int FileMd5(unsigned char digest[16], const wchar_t* path);
  // Bytes of the URL already in the cache folder: a finished cache file, or the confirmed bytes of a resumable one.
  static int64_t GetCachedSize(const std::string& url, const std::string& cacheDir);

  static bool FileExistsForTask(const std::wstring& path);

  // For tests.
  int retryCount() const { return m_retry; }
  // A restart (retry or redirect) waits on the retry timer; its due time is fixed once this is true.
  bool restartPending() const { return m_restartPending; }

 private:
  int StartLocked(const DLRequest& request);
  int InternalStop(int type);
  // InternalStop from the file store's thread, run on the retry timer's thread.
  void DeferStop(int type);
  // A connection failed for `reason` (1 to 4 of the close reasons): retried, or reported and stopped.
  void Fail(int reason);
  bool Retry();
  // Bytes of the file confirmed written (by this run and the runs it resumes).
  int64_t ConfirmedBytes();
  void ScheduleRestart(uint64_t delayMs);
  bool RequestInfo();
  bool RequestPieces();
  std::string PieceRange(const PieceDesc& piece, int64_t fileSize);
  void QueryRules(uint32_t handle, const ResponseHead& head);
  void PieceRules(uint32_t handle, const ResponseHead& head);
  // The piece a connection carries, -1 when the handle is none of this task's.
  int PieceOf(uint32_t handle);
  // The piece the body of a connection's reply goes to (the size query's too, with one piece); -1 for none.
  int DataPieceOf(uint32_t handle);
  void Prepare(CHttpConnection* connection);
  void Complete();

  void PostBeforeDl(int64_t size, const std::wstring& path);
  void PostProgress(int64_t size, int64_t completed);
  // `value` < 0: no value after the message.
  void PostEnd(int32_t code, const char* message, int64_t value = 0);
  void Post(const StreamParam& notification);

  const uint32_t m_id;
  DLTaskInfo m_info;
  DLRequest m_saved;
  std::string m_host;
  uint16_t m_port = 80;
  std::string m_object;
  const std::string m_cacheDir;
  // Guards m_info, m_saved, the split URL, the server MD5 and the rename source.
  std::mutex m_infoLock;
  fund::lock::critical_section m_connLock;
  fund::lock::critical_section m_notifyLock;
  fund::mtshared_ptr<CHttpConnection> m_query;
  fund::mtshared_ptr<CHttpConnection> m_prevQuery;
  std::vector<fund::mtshared_ptr<CHttpConnection>> m_pieceConns;
  std::vector<int> m_pieceConnIndex;
  std::map<uint32_t, int> m_connMap;
  NetAddress m_queryAddress;
  bool m_haveQueryAddress = false;
  std::atomic<uint32_t> m_fileId{0};
  CPieceDescMgr m_pieceFile;
  CDLReadFile m_reader;
  CDLStrategy m_strategy;
  ITaskCallback* const m_callback;
  std::atomic<uint32_t> m_requester{0};
  ProxyInfo m_proxy;
  std::atomic<bool> m_stopped{true};
  // Held by the stop that runs; a second stop meanwhile (another thread, or re-entered) leaves it to that one.
  std::mutex m_stopLock;
  bool m_finalPosted = false;
  std::atomic<uint64_t> m_lastProgress{0};
  std::atomic<int> m_retry{0};
  // Confirmed bytes when the task was last retried (under m_infoLock): only bytes beyond them count as progress.
  int64_t m_keptAtRetry = 0;
  std::atomic<int> m_redirects{0};
  std::vector<char> m_writeBuffer;
  std::mutex m_readLock;
  std::vector<char> m_readBuffer;
  std::string m_serverMd5;
  std::wstring m_renameSource;
  fund::lock::critical_section m_muteLock;
  bool m_muted = false;
  // Serialises Start, ExternalStop, ExternalResume and the timer's restarts.
  std::recursive_mutex m_startLock;
  std::atomic<bool> m_restartPending{false};
};

}  // namespace ZLNetwork
