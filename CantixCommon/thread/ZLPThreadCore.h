#pragma once
// What a pooled thread shares with the object that started it. The thread holds its own reference, so a thread
// that outlives its object's stop (a sink that never returns) still finds its events and fields; the last of the
// two frees them.
#include <condition_variable>
#include <mutex>

#include <win/sync.h>

class CZLPThreadSink;

struct ZLPThreadCore {
  ZLPThreadCore();
  ~ZLPThreadCore();
  ZLPThreadCore(const ZLPThreadCore&) = delete;
  ZLPThreadCore& operator=(const ZLPThreadCore&) = delete;

  HANDLE exitEvent;     // manual reset: asks the thread to stop
  HANDLE startedEvent;  // manual reset: first act of the thread procedure
  HANDLE endedEvent;    // manual reset: last act of the thread procedure
  HANDLE workEvent;     // auto reset: starts one run of the sink
  HANDLE doneEvent;     // auto reset: the thread took the run

  std::mutex lock;
  std::condition_variable changed;  // idle went to 1 or the thread ended
  // Guarded by `lock`.
  HANDLE thread = nullptr;  // our handle of the running thread; null when gone or given up
  bool alive = false;       // the thread procedure has not returned yet
  DWORD threadId = 0;
  CZLPThreadSink* sink = nullptr;
  int number = 0;
  int idle = 1;
  DWORD idleSince = 0;
};
