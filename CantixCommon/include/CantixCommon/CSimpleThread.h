#pragma once
// A minimal thread object: Start runs Run() on a new thread, Stop waits for it (up to 3000 ms). A derived Run
// learns of a stop request through IsStopRequested() or the stop event (auto-reset). The owner thread starts
// and stops; the worker only reads the stop flag and waits on the event.
#include <win/types.h>

#include <atomic>

namespace melodex {

class CSimpleThread {
 public:
  // The stop event cannot fail to be made on this platform short of running out of descriptors; then Start
  // refuses (no exception leaves the library).
  CSimpleThread();
  // Asks the thread to stop, waits for it and closes the event.
  virtual ~CSimpleThread();
  CSimpleThread(const CSimpleThread&) = delete;
  CSimpleThread& operator=(const CSimpleThread&) = delete;

  // FALSE (with a guard line) when already running.
  bool Start();
  // Waits up to 3000 ms for the thread and closes its handle. A thread that does not end in time cannot be
  // killed here: it is logged and its handle dropped, so Stop returns false.
  bool Stop();
  bool IsRunning() const { return m_hThread != nullptr; }

 protected:
  virtual void Run() = 0;
  bool IsStopRequested() const { return m_bStop.load() != 0; }
  void RequestStop();
  HANDLE GetStopEvent() const { return m_hStopEvent; }

  std::atomic<BOOL> m_bStop{FALSE};
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hThread = nullptr;
  unsigned m_dwThreadId = 0;

 private:
  static unsigned __stdcall ThreadProc(void* self);
};

}  // namespace melodex
