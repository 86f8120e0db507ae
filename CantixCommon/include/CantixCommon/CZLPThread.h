#pragma once
// A pooled worker thread, lent by CZLPThreadPool to one sink at a time. Its body waits for a start (work event)
// and runs the bound sink's ThreadPoolRun once per start; then the thread is idle and may be lent again after
// 5000 ms. Held by CZLPSharePtr<CZLPThread, 0, 1> in the pool and the sinks.
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/CZLPThreadBase.h>

class CZLPThreadSink;

class CZLPThread : public CZLPThreadBase {
 public:
  CZLPThread();
  ~CZLPThread() override;

  void SetSink(CZLPThreadSink* sink, int n);
  int IsIdle();
  // A running thread idle for at least 5000 ms (tick difference, wrap-safe).
  bool CanReuse();
  // Starts one run of the bound sink and waits (up to 5000 ms) until the thread took it.
  int StartThread();
  // Asks the bound sink to stop its run (when busy), then stops the thread itself (3000 ms).
  void StopThread(unsigned long ms);
  DWORD GetZLPThreadID();
  // Running a sink that outlives the pool's Stop.
  bool RunsLastingSink();
  // Waits while the thread runs and is busy, at most `ms` (INFINITE: no limit). True when it is no longer busy.
  bool WaitWhileBusy(unsigned long ms);

 protected:
  unsigned CMThread_Run() override;
};

typedef CZLPSharePtr<CZLPThread, 0, 1> CZLPThreadPtr;
