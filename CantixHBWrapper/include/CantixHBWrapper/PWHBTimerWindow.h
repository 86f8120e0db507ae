#pragma once
// Engine timers of the client's windows. CPWHBTimerWindow makes any window, frame or tip object an engine timer
// callback: it remembers the repeating timers it started (ids per object), refuses to start one twice, and
// erases whatever still runs when it dies. CPWHBTimerWrapper is the one gate of this layer to the engine's timer,
// idle and asynchronous services: it counts every call (one counter per operation, process-wide) and logs it.
//
// A tag names the caller in the log, nothing else. UI thread only (the engine's logic thread), where the engine
// delivers every tick to OnTimer(id) of the object that set it.
#include <CantixHBWrapper/IUnknownEventImpl.h>
#include <Common/NVTimer.h>

#include <set>

class CPWHBTimerWindow;

class CPWHBTimerWrapper {
 protected:
  friend class CPWHBTimerWindow;
  // Each logs "CPWHBTimerWrapper::<operation> is:%u-%s-%u" (counter, tag, id) at level 1, then calls the engine
  // and answers its result.
  static BOOL SetInterval(LPCWSTR tag, UINT interval, INVTimerCallback* callback, UINT id);
  static BOOL SetTimeout(LPCWSTR tag, UINT delay, INVTimerCallback* callback, UINT id);
  static int EraseTimerCallback(LPCWSTR tag, INVTimerCallback* callback, UINT id);
  static BOOL SetIdleCallback(LPCWSTR tag, INVIdleCallback* callback, UINT id);
  static int EraseIdleCallback(LPCWSTR tag, INVIdleCallback* callback, UINT id);
  // The log line's id is 0.
  static void NotifyIdle(LPCWSTR tag);
  static BOOL SetAsyncCallback(LPCWSTR tag, INVAsyncCallback* callback, UINT id);
  static int EraseAsyncCallback(LPCWSTR tag, INVAsyncCallback* callback, UINT id);
  // The log line's id is 0.
  static BOOL SetAsyncCallback(LPCWSTR tag, PFNNVASYNCCALLBACK function, void* context);
};

class CPWHBTimerWindow : public IUnknownEventImpl<INVTimerCallback, IID_INVTimerCallback> {
 public:
  CPWHBTimerWindow() = default;
  CPWHBTimerWindow(const CPWHBTimerWindow&) = delete;
  // Copies the id set; the engine timers themselves are not duplicated.
  CPWHBTimerWindow& operator=(const CPWHBTimerWindow& other);

  // The engine calls it; derived classes dispatch on the id. The default answers 0.
  STDMETHODIMP OnTimer(UINT id) override;
  // Erases the timers still recorded (with the warning "... have no release timer"), then every engine timer
  // of this object.
  virtual ~CPWHBTimerWindow();

  // A repeating timer: 1 and nothing else when `id` runs already, else the engine's result (the id is recorded
  // before the engine is asked, so a refused timer stays recorded until KillTimer).
  int SetTimer(LPCWSTR tag, UINT id, UINT interval);
  // A one-shot timer (not among the running timers).
  int SetTimeout(LPCWSTR tag, UINT id, UINT delay);
  // Stops the repeating timer or the pending one-shot of `id`: 0 for an id that was never set (or killed already),
  // else the engine's result (0 too for a one-shot that has run).
  int KillTimer(LPCWSTR tag, UINT id);
  // The recorded repeating timers (for tests).
  const std::set<unsigned>& RunningTimers() const { return timers_; }

 private:
  std::set<unsigned> timers_;
  // Ids of the one-shots set since their last kill (a one-shot that has run stays here: the engine tells no one).
  std::set<unsigned> timeouts_;
};
