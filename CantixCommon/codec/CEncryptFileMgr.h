#pragma once
// The process-wide cache of encrypted files (lower-cased path -> file) and its worker, a pooled thread of
// CZLPThreadPool that flushes every 600000 ms (a timed wait on the quit event, so it follows win::GetClock()).
// One instance for the life of the library; its destructor stops the worker (bounded wait) and writes back
// every cached file. One lock guards the map and every file's content.
#include <CantixCommon/CEncryptFile.h>
#include <CantixCommon/CSimpleRefCnt.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <win/types.h>

#include <map>
#include <mutex>
#include <string>

class CEncryptFileMgr : public CZLPThreadSink {
 public:
  static CEncryptFileMgr& Instance();
  static std::recursive_mutex& Lock();

  ~CEncryptFileMgr() override;
  unsigned ThreadPoolRun(int n) override;
  // Signals the quit event, sets the terminate flag and waits (up to `ms`) for the run to end; the event is
  // closed once the run has ended. Also called by the pool (with an empty holder) when the pool stops.
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;

  CSimpleRefCnt<CEncryptFile> GetFile(const wchar_t* path, BOOL keep);
  void Flush();
  // Stops the worker as the destructor does; later flushes run only on callers' threads.
  void Stop(unsigned long ms) { StopThread(m_thread, ms); }

 private:
  CEncryptFileMgr() = default;
  void StartWorker();

  std::map<std::wstring, CEncryptFile*> m_files;
  CZLPThreadPtr m_thread;
  std::mutex m_threadLock;  // guards m_thread and m_quit between callers, the worker and the pool
  HANDLE m_quit = nullptr;
  std::once_flag m_startOnce;  // the first use starts the worker
};
