#pragma once
// The process's one logger. Lines are formatted (and their secrets redacted) on the caller's thread and handed
// to the log worker (BoostAsyncThread::GetInstanceLog), which passes them to the memory ring and then to the log
// file (the providers). Which levels reach which output is set by the masks "FILE" and "MEMORY" under HKCU
// "SOFTWARE\Norvane\Vocora\LogConfig", watched through the registry change notice on a pooled thread that runs
// this sink's ThreadPoolRun.
//
// Made on first use (Instance), destroyed when CantixCommon is unloaded: the destructor stops the watch thread
// and the log worker (3000 ms each; lines still queued are dropped) and closes the outputs, which writes the
// file's buffer. Any thread may log.
//
// The hand-over ring of 100 slots is not kept: each line's text travels in its job, so no slot can be formatted
// again before the worker has written it.
#include <stdarg.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
  // The file's name: "%s%s(%u.%u)%04u%02u%02u%02u%02u%02u.log".
  static std::wstring FormatFileName(const std::wstring& folder, const std::wstring& exe, unsigned major,
                                     unsigned minor, unsigned third, const SYSTEMTIME& start);

 private:
  // One line on the log worker: to each provider whose mask has the level.
  void WriteLogAsync(const std::u16string& text, unsigned long level);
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

  // Guards creation (m_lock); never destroyed, as lines may be logged while statics are made or torn down.
  static CZLPCritSec& CreationLock();
};

// The cache root the log folder lies under (CCachePathMgr::GetCachePath).
std::wstring LogCacheRoot();
// The running program's name without folder and last extension.
std::wstring LogExeName();

}  // namespace melodex
