#pragma once
// Base of every object that borrows a pooled thread: it takes one from CZLPThreadPool::GetZlpThread, starts its
// run with BeginThread, and its ThreadPoolRun polls QueryExitEvent or the QueryEvent family to learn of a stop.
// The base StopThread only waits; a sink that must interrupt its run overrides it, wakes its loop and then calls
// the base on its own holder.
#include <atomic>

#include <CantixCommon/CZLPThread.h>

class CZLPThreadSink {
 public:
  CZLPThreadSink() = default;
  virtual ~CZLPThreadSink() = default;
  CZLPThreadSink(const CZLPThreadSink&) = delete;
  CZLPThreadSink& operator=(const CZLPThreadSink&) = delete;

  virtual unsigned ThreadPoolRun(int n) = 0;
  // The log's own threads answer true: the pool's Stop leaves them to the log's own stop, so the lines the rest
  // of an exit writes still reach the log.
  virtual bool OutlivesPoolStop() const { return false; }
  // Nothing for an empty holder; else waits (up to `ms`) while the thread is busy, then empties the holder.
  virtual void StopThread(CZLPThreadPtr& thread, unsigned long ms);

  bool BeginThread(CZLPThreadPtr thread);
  void TermThread() { m_bTerminate = true; }
  void OnlyStopThread(CZLPThread* thread, unsigned long ms);
  bool QueryExitEvent(CZLPThreadPtr thread, unsigned long ms);
  // (HANDLE)-1 without a thread; the exit event at once when the terminate flag is set.
  HANDLE QueryEvent(CZLPThreadPtr thread, HANDLE h, bool reset);
  HANDLE QueryEvent2(CZLPThreadPtr thread, HANDLE h1, HANDLE h2, bool reset);
  HANDLE QueryEventByTime(CZLPThreadPtr thread, HANDLE h, unsigned long ms, bool reset);
  HANDLE QueryEvent2ByTime(CZLPThreadPtr thread, HANDLE h1, HANDLE h2, unsigned long ms, bool reset);
  bool IsThreadRunning(CZLPThreadPtr thread);
  bool SetPriority(CZLPThreadPtr thread, int priority);

 protected:
  std::atomic<bool> m_bTerminate{false};
};
