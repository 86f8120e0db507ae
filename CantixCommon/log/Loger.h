#pragma once
// The process's one logger. The caller's thread applies the format to its arguments and queues the message with
// its level, thread id and time; the log worker (BoostAsyncThread::GetInstanceLog) takes the queued lines in
// order, redacts their secrets, builds the lines and passes them to the memory ring and then to the log file (the
// providers). Which levels reach which output is set by the masks "FILE" and "MEMORY" under HKCU
// "SOFTWARE\Norvane\Vocora\LogConfig", watched through the registry change notice on a pooled thread that runs
// this sink's ThreadPoolRun.
//
// Made on first use (Instance), destroyed when CantixCommon is unloaded: the destructor stops the watch thread
// and the log worker (3000 ms each; lines still queued are dropped) and closes the outputs, which writes the
// file's buffer. Any thread may log.
//
// The hand-over ring of 100 slots is not kept: messages wait in a queue of their own, so no slot can be formatted
// again before the worker has written it. One job drains the queue for as many lines as arrive meanwhile, so a
// burst of lines costs one post and one wake-up of the worker, not one each.
#include <stdarg.h>

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/CZLPCritSec.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <win/types.h>

#include "log/LogProvider.h"

namespace melodex {

class Loger;
typedef CZLPSharePtr<Loger, 0, 1> LogerPtr;

class Loger : public CZLPThreadSink {
 public:
  // Empty once the logger is gone (m_bValid false).
  static LogerPtr Instance();
  static std::atomic<bool> m_bValid;

  Loger();
  ~Loger() override;

  void InitThread();
  void Initialize();
  void SetLogFilePath(const std::wstring& path);
  void SetLogMemoryName(const std::wstring& name);
  void ChangeLogLevel(int type, DWORD mask);
  void WriteLog(unsigned long level, const wchar_t* format, va_list args);
  BOOL ResetLog();
  void StopTheThread();

  // The registry watch.
  unsigned ThreadPoolRun(int n) override;
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;

  // Waits until every line written so far has reached the outputs and the file's buffer is on disk.
  bool Flush(DWORD ms = 5000);
  DWORD Mask(int type) const { return m_masks[type].load(); }
  std::wstring LogFilePath() const;

  // The line as it reaches the outputs: "[%c]\t\t%u\t%04d-%02d-%02d %02d:%02d:%02d:%03d\t%s\n".
  static std::wstring FormatLine(unsigned long level, DWORD threadId, const SYSTEMTIME& time,
                                 const std::wstring& message);
  // The same line appended to `out` in the outputs' UTF-16, without the general formatter (the worker's path).
  static void AppendLine(std::u16string& out, unsigned long level, DWORD threadId, const SYSTEMTIME& time,
                         std::wstring_view message);
  // The file's name: "%s%s(%u.%u)%04u%02u%02u%02u%02u%02u.log".
  static std::wstring FormatFileName(const std::wstring& folder, const std::wstring& exe, unsigned major,
                                     unsigned minor, unsigned third, const SYSTEMTIME& start);

 private:
  // A message waiting for the worker; its text follows the previous one's in the queue's text.
  struct Pending {
    unsigned long level;
    DWORD threadId;
    uint64_t time;  // UTC, FILETIME ticks
    size_t length;
  };

  // One line on the log worker: to each provider whose mask has the level.
  void WriteLogAsync(const std::u16string& text, unsigned long level);
  // The job on the log worker: writes queued lines until the queue stays empty.
  void DrainQueue();
  // Writes what is queued now, whether or not a drain job is on its way (Flush).
  void DrainNow();
  void WriteBatch();
  const SYSTEMTIME& LocalTime(uint64_t utcTicks);
  void FlushProviders();
  void ListenforChangeLogConfig();
  void ReadMasks(DWORD fileDefault, DWORD memoryDefault);
  CZLPThreadPtr WatchThread();

  std::map<std::wstring, std::wstring> m_config;
  std::atomic<DWORD> m_masks[3];
  std::atomic<bool> m_bEnabled{true};
  std::vector<std::unique_ptr<LogProvider>> m_providers;
  BoostAsyncThread* m_worker = nullptr;
  CZLPThreadPtr m_watch;
  CZLPCritSec m_watchLock;  // guards the m_watch holder, which the pool's stop and the owner may reach at once
  std::atomic<DWORD> m_watchThreadId{0};
  // Set once the watch has asked for its first notice (or given up), so no change after start-up is missed.
  std::atomic<bool> m_watchArmed{false};
  std::atomic<bool> m_watchEnded{false};
  HANDLE m_hEvent = nullptr;
  std::atomic<bool> m_bReady{false};
  mutable std::mutex m_configLock;

  // The queue between callers and the worker; m_drainPosted is true while a DrainQueue job is posted or running.
  std::mutex m_queueLock;
  std::vector<Pending> m_pending;
  std::wstring m_pendingText;
  bool m_drainPosted = false;
  std::atomic<bool> m_queued{false};
  // The worker's own: the batch taken from the queue, the line being built, the local time of the last second.
  std::vector<Pending> m_batch;
  std::wstring m_batchText;
  std::wstring m_message;
  std::u16string m_line;
  uint64_t m_cachedSecond = ~0ull;
  SYSTEMTIME m_cachedTime{};

  // Guards creation (m_lock); never destroyed, as lines may be logged while statics are made or torn down.
  static CZLPCritSec& CreationLock();
};

// The cache root the log folder lies under (CCachePathMgr::GetCachePath).
std::wstring LogCacheRoot();
// The running program's name without folder and last extension.
std::wstring LogExeName();

}  // namespace melodex
