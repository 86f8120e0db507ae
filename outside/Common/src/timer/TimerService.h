#pragma once
// The service behind NVTimer: timers, idle and asynchronous callbacks of the logic thread, driven by one
// platform timer on one message-only window of that thread. Every member may be called from any thread; the
// lock is never held while a callback runs or a reference is released.
#include <Common/NVTimer.h>
#include <win/window.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace nvcommon {

class TimerService {
 public:
  static TimerService& Instance();

  // The logic thread; on that thread the window is made at once.
  void SetLogicThread(DWORD threadId);
  DWORD LogicThread() const { return logicThread_.load(); }
  // Makes the window when called on the logic thread and it is missing; true when it exists then.
  bool EnsureWindow();

  BOOL SetTimer(INVTimerCallback* callback, UINT id, UINT ms, bool repeat);
  int EraseTimer(INVTimerCallback* callback, UINT id);
  BOOL SetIdle(INVIdleCallback* callback, UINT id);
  int EraseIdle(INVIdleCallback* callback, UINT id);
  void NotifyIdle();
  BOOL SetAsync(INVAsyncCallback* callback, UINT id);
  int EraseAsync(INVAsyncCallback* callback, UINT id);
  BOOL SetAsync(PFNNVASYNCCALLBACK function, void* context);

  // Releases everything without running it and destroys the window (on its thread; elsewhere the window is
  // only forgotten and dies with its thread).
  void Shutdown();
  // Drops what is pending; the window stays.
  void Clear();

 private:
  struct Timer {
    INVTimerCallback* callback;
    UINT id;
    uint64_t due;
    UINT period;
    bool repeat;
    uint64_t pass;  // the tick that may not run it again (set during a tick)
  };
  struct Idle {
    INVIdleCallback* callback;
    UINT id;
  };
  struct Async {
    INVAsyncCallback* callback;  // null for the function form
    UINT id;
    PFNNVASYNCCALLBACK function;
    void* context;
  };

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool OnLogicThread() const;
  // Under lock_: arms the platform timer for the earliest entry (or idle work), or kills it.
  void RearmLocked();
  // Under lock_: wakes the logic thread for pending asynchronous callbacks.
  void PostAsyncLocked();
  void RunTick();
  void RunIdle();
  void RunAsync();

  std::atomic<DWORD> logicThread_{0};
  mutable std::mutex lock_;
  HWND window_ = nullptr;
  bool asyncPosted_ = false;
  bool idlePosted_ = false;
  uint64_t currentPass_ = 0;  // non-zero while a tick runs
  uint64_t passCounter_ = 0;
  std::vector<Timer> timers_;
  std::vector<Idle> idle_;
  std::deque<Async> async_;
};

}  // namespace nvcommon
