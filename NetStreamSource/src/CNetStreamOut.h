#pragma once
// The stream behind the network source filter: downloads a media URL through the process-wide download-and-read
// host, counts what has arrived, and lets the filter's reader read only those bytes while the download goes on.
// It decides when the file has become readable (past 5 MiB, 10 MiB for ".mp4" addresses, once the walk over the
// top-level boxes ends on "moov"; or when the download ends) and tells the delegate.
//
// Threads: the player's (start, stop, delegate, sizes), the reader's (Lock, SetPointer, Read, Size) and the
// download engine's notification thread (the three callbacks). The counters lock is always taken first; the state
// lock and then the delegate lock only inside it. The I/O lock is the reader's own.
//
// The host calls the callbacks with a lock of its own held, and takes that lock in StopZLDLDownload and Download:
// so those two are called outside the counters lock (a start lock keeps starts and stops one at a time), and the
// notices of a task that arrive while its Download has not yet returned are kept and applied once it has.
#include <win/dshow.h>
#include <win/sync.h>

#include <ZLNetwork/ZLNetworkWrapper.h>

#include <NetStreamSource/INetReceiver.h>

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

class CNetStreamSource;

class CNetStreamOut : public CAsyncStream, public ZLNetwork::CZLNetworkDLCallback {
 public:
  // Where the stream gets its host on the first start: CreateZLNetworkDLAndReadHost, or a test's own.
  using HostFactory = int (*)(ZLNetwork::IZLNetworkDLAndRead** out);
  static HostFactory s_createHost;

  explicit CNetStreamOut(CNetStreamSource* owner);
  ~CNetStreamOut() override;
  CNetStreamOut(const CNetStreamOut&) = delete;
  CNetStreamOut& operator=(const CNetStreamOut&) = delete;

  HRESULT SetPointer(LONGLONG llPos) override;
  // Always S_OK: what has not arrived (or a flushing reader, or a null buffer) gives 0 bytes.
  HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) override;
  // The total size; the whole file counts as available.
  LONGLONG Size(LONGLONG* pSizeAvailable) override;
  DWORD Alignment() override;
  void Lock() override;
  void Unlock() override;
  virtual HRESULT SetDelegate(INetReceiverDelegate* delegate);
  virtual HRESULT RemoveDelegate(INetReceiverDelegate* delegate);

  HRESULT StartStreaming(std::wstring url);
  void StopStreaming();
  int64_t GetTotalSize();
  int64_t GetReceivedSize();

  void OnTaskNotifyFileSize(int64_t fileSize, int hTask) override;
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override;
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;

  // Walks the top-level boxes of the task's data so far: 1 when the last box whose header has arrived is "moov",
  // 0 when it is another (or the walk stops on a box it does not know), -1 without a host or while the "ftyp" box
  // has not fully arrived.
  static int IsLastBoxMoov(ZLNetwork::IZLNetworkDLAndRead* host, uint32_t task);

 private:
  enum { kStopped = 0, kStreaming = 1, kReadable = 2 };
  // Under the state lock; false (logged) when refused.
  bool ChangeToNewStreamState(int state);
  // OnProgress's last step, under the counters lock.
  void BecomeReadable();
  // The callbacks' work, under the counters lock, for the current task.
  void FileSize(int64_t size);
  void Progress(int64_t total, int64_t received);
  void Finished(int ret);
  // A notice of another task while a start waits for its Download: kept for that task. True when kept.
  struct Notice {
    int kind;  // 0 size, 1 progress, 2 finished
    int64_t a, b;
  };
  bool KeepWhileStarting(uint32_t task, const Notice& notice);

  CRITICAL_SECTION m_csStart;
  CRITICAL_SECTION m_csIo;
  CRITICAL_SECTION m_csState;
  CRITICAL_SECTION m_csCounters;
  CRITICAL_SECTION m_csDelegate;
  int64_t m_llTotalSize = 0;
  int64_t m_llReceived = 0;
  int64_t m_llPosition = 0;
  ZLNetwork::IZLNetworkDLAndRead* m_pZLDLAndRead = nullptr;
  uint32_t m_dwDLTask = 0;
  INetReceiverDelegate* m_pDelegate = nullptr;
  int m_nState = kStopped;
  CNetStreamSource* m_pOwner;
  std::wstring m_strUrl;
  bool m_bStarting = false;
  std::vector<std::pair<uint32_t, Notice>> m_kept;
};
