#pragma once
// The process-wide pool that lends worker threads to sinks. Made on first use; Stop() stops every thread
// (bounded waits) but those of sinks that outlive it (the log's, which its own stop ends) and empties the list. A thread idle for 5000 ms or more is lent again; never one thread to two
// sinks. Every member may be called from any thread; lending waits while a stop runs.
#include <vector>

#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPThread.h>

class CZLPThreadSink;

class CZLPThreadPool {
 public:
  CZLPThreadPool() = default;
  ~CZLPThreadPool();
  CZLPThreadPool(const CZLPThreadPool&) = delete;
  CZLPThreadPool& operator=(const CZLPThreadPool&) = delete;

  static CZLPThreadPool& Instance();
  // `n` 0 takes the pool's next automatic number. Empty for a null sink or a thread that could not start.
  CZLPThreadPtr GetZlpThread(CZLPThreadSink* sink, int n);
  void Stop(unsigned int ms);

 private:
  std::vector<CZLPThreadPtr> m_list;
  CZLPCritSec m_lock;
  volatile LONG m_nextNumber = 0;
};

extern "C" void stopZLPThreadPool();
