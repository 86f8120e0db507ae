#pragma once
// A Win32 thread with exit, started and ended events. CMThread_Run is the thread's body. StopThread sets the exit
// event and waits a bounded time; a thread that does not end in time is logged and given up (it runs out on its
// own; nothing is killed). The events and fields the thread uses stay alive until it ends, even when this object
// is gone by then. Objects of this class are not copied.
#include <memory>

#include <win/sync.h>

struct ZLPThreadCore;

class CZLPThreadBase {
 public:
  CZLPThreadBase();
  virtual ~CZLPThreadBase();
  CZLPThreadBase(const CZLPThreadBase&) = delete;
  CZLPThreadBase& operator=(const CZLPThreadBase&) = delete;

  // False when a thread already runs (or a given-up one has not ended yet) or an event is missing.
  bool BeginThread();
  void StopThread(unsigned long ms);
  bool SetPriority(int priority);
  bool QueryExitEvent(unsigned long ms);
  // Wait for the exit event or the given handle(s); the signalled handle, reset first when `reset`; null on
  // time-out, failure, or at once for a null handle.
  HANDLE QueryEvent(HANDLE h, bool reset);
  HANDLE QueryEvent2(HANDLE h1, HANDLE h2, bool reset);
  HANDLE QueryEventByTime(HANDLE h, unsigned long ms, bool reset);
  HANDLE QueryEvent2ByTime(HANDLE h1, HANDLE h2, unsigned long ms, bool reset);
  bool IsThreadRunning();
  HANDLE GetExitEvent() const;
  DWORD GetThreadID();

 protected:
  virtual unsigned CMThread_Run() = 0;
  const std::shared_ptr<ZLPThreadCore>& Core() const { return m_core; }

 private:
  static unsigned __stdcall _ThreadProc(void* start);
  HANDLE WaitAny(HANDLE h1, HANDLE h2, unsigned long ms, bool reset);

  const std::shared_ptr<ZLPThreadCore> m_core;
};
