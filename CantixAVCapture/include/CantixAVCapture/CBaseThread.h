#pragma once
// Worker-thread base: a derived class puts its work in svc, which runs on a thread of its own between COM
// initialisation and shut-down. States: 0 idle, 1 running, 2 paused, 3 finished. The stop and finished events
// are manual-reset and signalled from construction; Start resets both, and the thread sets the finished event
// (after state 3) when svc returns.
//
// State 1 is set before the thread exists, so a short svc can never be overtaken by Start: callers that poll
// "while running or paused" always see the run end. Every member may be called from any thread. svc learns of a
// stop through m_hStopEvent (and of pauses through GetState, if it pauses at all).
//
// A derived class must StopAndWait in its own destructor: by the time this base's destructor waits for the
// thread, the derived part (and its svc) is gone. StopAndWait and the destructor wait without limit, as the
// callers rely on; a wait that passes 5 s is logged.
#include <win/types.h>

#include <mutex>

class CBaseThread {
 public:
  enum State { kIdle = 0, kRunning = 1, kPaused = 2, kFinished = 3 };

  CBaseThread();
  // Signals stop, waits for the thread and closes the handles.
  virtual ~CBaseThread();
  virtual void svc() = 0;

  CBaseThread(const CBaseThread&) = delete;
  CBaseThread& operator=(const CBaseThread&) = delete;

  // FALSE while running or paused, or when no thread can be made; TRUE once the thread exists.
  BOOL Start();
  // When running or paused: sets the stop event and clears the pauses (the state goes back to running).
  void Stop();
  // Stop, then waits for the finished event and for the thread.
  void StopAndWait();
  // A pause count: Pause raises it (state 2), Resume lowers it (state 1 again at 0). FALSE unless running or
  // paused.
  BOOL Pause();
  BOOL Resume();
  int GetState() const;

 protected:
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hFinishedEvent = nullptr;

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void WaitLogged(HANDLE handle, const wchar_t* what);

  mutable std::mutex m_lock;  // state, pause count and the thread handle
  HANDLE m_hThread = nullptr;
  int m_nState = kIdle;
  int m_nPauseCount = 0;
};
