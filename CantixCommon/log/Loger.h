#pragma once
// The process's one logger. The caller's thread applies the format to its arguments and queues the message with
// its level, thread id and time; the log worker (BoostAsyncThread::GetInstanceLog) takes the queued lines in
// order, redacts their secrets, builds the lines and passes them to the memory ring and then to the log file (the
// providers). Which levels reach which output is set by the masks "FILE" and "MEMORY" under HKCU
// "SOFTWARE\Norvane\Vocora\LogConfig", watched through the registry change notice on a pooled thread that runs
// this sink's ThreadPoolRun.
//
// Made on first use (Instance), destroyed when CantixCommon is unloaded: the destructor stops the watch thread
// and the log worker (3000 ms each), passes on the lines written before the stop, and closes the outputs, which
// writes the file's buffer. Once the worker is stopped new lines are dropped at once. Any thread may log.
//
// The hand-over ring has more than 100 slots, and a slot is formatted again only once the worker has written its
// line: a caller that finds its slot still taken waits for it. A caller takes a ticket (one atomic increment),
// formats straight into its slot's kept text and marks it written: no lock, no allocation once the slots have
// grown, and the order of tickets is the order of lines. The worker sleeps on a futex between passes over the
// ring (a line waits at most one sleep, 1 to 16 ms); a caller wakes it only when the ring fills up, so a line
// costs its caller no system call. A caller finds the ring full only when lines come faster than the outputs
// take them: it then waits for the worker instead of queueing without bound.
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
  // Stops the worker and closes the outputs (once); the object itself stays usable for late callers, which
  // then write nothing.
  void Shutdown();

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
  // The watch is ended by the log's own stop, not by the pool's.
  bool OutlivesPoolStop() const override { return true; }
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;

  // Waits until every line written so far has reached the outputs and the file's buffer is on disk.
  bool Flush(DWORD ms = 5000);
  DWORD Mask(int type) const { return m_masks[type].load(); }
  // True while a drain job is posted or running on the log worker (tests watch it end after a quiet second).
  bool DrainJobPosted() const { return m_drainPosted.load(); }
  std::wstring LogFilePath() const;

  // The line as it reaches the outputs: "[%c]\t\t%u\t%04d-%02d-%02d %02d:%02d:%02d:%03d\t%s\n".
  static std::wstring FormatLine(unsigned long level, DWORD threadId, const SYSTEMTIME& time,
                                 const std::wstring& message);
  // The same line appended to `out` in the outputs' UTF-16, without the general formatter (the worker's path).
  static void AppendLine(std::u16string& out, unsigned long level, DWORD threadId, const SYSTEMTIME& time,
                         std::wstring_view message);
  // The file's name: "%s%s(%u.%u)%04u%02u%02u%02u%02u%02u_%u.log", the last number the process id, so that two
  // clients started in one second write two files.
  static std::wstring FormatFileName(const std::wstring& folder, const std::wstring& exe, unsigned major,
                                     unsigned minor, unsigned third, const SYSTEMTIME& start, DWORD processId);

 private:
  // Power of two: a ticket's slot is its low bits. Enough for a few milliseconds of the busiest logging.
  static constexpr size_t kSlots = 1024;
  // Written by the caller holding its ticket, read by the worker; the worker writes nothing here on the common
  // path, so that the caller finds the slot in its own cache.
  struct alignas(64) Slot {
    unsigned long level = 0;
    DWORD threadId = 0;
    uint64_t time = 0;  // UTC, FILETIME ticks
    std::wstring text;
  };

  // One line on the log worker: to each provider whose mask has the level.
  void WriteLogAsync(const std::u16string& text, unsigned long level);
  // The job on the log worker: passes lines on as they come and sleeps in between; hands the thread back for
  // other jobs, a Flush or a stop.
  void DrainQueue();
  // Passes on the lines written in order from the worker's position; the number passed on.
  size_t DrainWritten();
  // DrainWritten until every ticket before `end` has been passed on (Flush); waits a bounded time for a line
  // whose caller is still formatting it.
  void DrainUpTo(uint64_t end);
  void WriteSlot(Slot& slot);
  bool Written(uint64_t ticket) const;
  // The caller's wait for a slot the worker has not passed on yet; false once the worker has stopped.
  bool WaitForRoom(uint64_t ticket);
  bool TakeWorkerTicket(uint64_t& ticket);
  void WakeWorker();
  bool WorkerStopped() const;
  void PostDrain();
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
  std::atomic<bool> m_shutDown{false};
  mutable std::mutex m_configLock;

  std::unique_ptr<Slot[]> m_slots;
  // Per slot, apart from the slots: the ticket it waits for while free; that ticket + 1 once its line is
  // written; + kSlots when the worker has passed the line on and the slot is free again.
  std::unique_ptr<std::atomic<uint64_t>[]> m_seq;
  // Callers' side: the next ticket.
  alignas(64) std::atomic<uint64_t> m_head{0};
  // Worker's side, read by callers: its position as of its last pass, 1 while it sleeps (the futex word), and
  // true while a DrainQueue job is posted or running.
  alignas(64) std::atomic<uint64_t> m_tailSeen{0};
  std::atomic<int> m_sleeping{0};
  std::atomic<bool> m_drainPosted{false};
  // Flushes waiting for the drain job to hand the thread back; set once the worker is being stopped.
  std::atomic<int> m_yield{0};
  std::atomic<bool> m_stopping{false};
  std::atomic<DWORD> m_workerThreadId{0};
  // Callers waiting for a slot, and the futex word the worker bumps when it frees slots for them.
  alignas(64) std::atomic<int> m_roomWaiters{0};
  std::atomic<int> m_room{0};
  // The worker's own: the next ticket to pass on, the line being built, the local time of the last second.
  uint64_t m_tail = 0;
  std::u16string m_line;
  uint64_t m_cachedSecond = ~0ull;
  SYSTEMTIME m_cachedTime{};
  // Held by whoever passes lines on: the worker's jobs, or the destructor once the worker is gone.
  std::mutex m_drainLock;
  std::atomic<DWORD> m_drainOwner{0};

  // Guards creation (m_lock); never destroyed, as lines may be logged while statics are made or torn down.
  static CZLPCritSec& CreationLock();
};

// The cache root the log folder lies under (CCachePathMgr::GetCachePath).
std::wstring LogCacheRoot();
// The running program's name without folder and last extension.
std::wstring LogExeName();

}  // namespace melodex
