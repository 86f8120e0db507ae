#pragma once
// A job queue served by one pooled thread: jobs run one at a time in the order posted, on that thread. Two process
// singletons: the common worker (GetInstance) and the log worker (GetInstanceLog). A stopped worker is never
// started again: later posts are queued and never run. Post and PostTimeOut may be called from any thread.
#include <list>

#include <boost/function.hpp>

#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPThreadSink.h>

class BoostAsyncThread : public CZLPThreadSink {
 public:
  BoostAsyncThread();
  // `logWorker`: the log's worker (GetInstanceLog).
  explicit BoostAsyncThread(bool logWorker);
  ~BoostAsyncThread() override;

  unsigned ThreadPoolRun(int n) override;
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;
  // The log worker is stopped by the log alone (StopLogThread), not by the pool's Stop.
  bool OutlivesPoolStop() const override { return m_bLogWorker; }

  static BoostAsyncThread* GetInstance();
  static BoostAsyncThread* GetInstanceLog();
  static void StopCommonBoostThread(unsigned long ms);
  static void StopLogThread(unsigned long ms);

  void Start();
  void Post(boost::function<void()> job);
  // 1 when the job ran within `ms` (-1: no limit), else 0; the job is not withdrawn and still runs later.
  int PostTimeOut(boost::function<void()> job, int ms);
  void Stop(unsigned long ms);
  // For a job that stays on the worker while it waits for work of its own (the log's drain): it hands the thread
  // back when other jobs wait or a stop was asked.
  bool HasQueuedJobs();
  bool Stopping() const { return m_bTerminate.load(std::memory_order_relaxed); }

  void SetHWND(HWND hWnd);
  HWND GetHWND();
  // To the message window when one is set; nothing otherwise.
  void PostWindowsMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void SendWindowsMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  static CZLPSharePtr<BoostAsyncThread, 0, 0> s_pCommon;
  static CZLPSharePtr<BoostAsyncThread, 0, 0> s_pLog;

 private:
  struct Record {
    boost::function<void()> job;
    HANDLE event = nullptr;  // PostTimeOut only; signalled when the job has run
    ~Record();
  };
  void Enqueue(Record* record);
  void FreeFinished();  // under m_lock

  HWND m_hWnd = nullptr;
  const bool m_bLogWorker = false;
  bool m_bStarted = false;
  std::list<Record*> m_jobs;
  std::list<Record*> m_finished;
  CZLPCritSec m_lock;
  CZLPThreadPtr m_thread;
  HANDLE m_hWake;  // auto reset: a job was queued or a stop asked
};
