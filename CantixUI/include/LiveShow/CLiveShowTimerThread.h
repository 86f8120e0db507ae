#pragma once
// The anchor window's one-second live tick: a worker thread that posts WM_LIVESHOW_TIMER_MSG (16025, lParam this
// object) to a window once a second until it is stopped. The anchor window makes it, starts it when its show
// starts and stops it before it leaves the room; the tick's work runs in that window on the UI thread.
//
// The ticks fall on whole seconds after the start on the platform's clock (win/clock.h); the wait ends at once on
// a stop. m_cs makes the window
// check and the post one step, so after StopLiveTimer returns no tick is posted. The destructor stops the thread
// and waits for it with a bound.
#include <CantixAVCapture/CBaseThread.h>
#include <win/sync.h>
#include <win/window.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum { WM_LIVESHOW_TIMER_MSG = 16025 };

class CLiveShowTimerThread : public CBaseThread {
 public:
  static constexpr DWORD kTickMs = 1000;
  static constexpr DWORD kStopWaitMs = 5000;

  CLiveShowTimerThread();
  ~CLiveShowTimerThread() override;

  // FALSE for a null window or while the thread still runs.
  BOOL StartLiveTimer(HWND hWndNotify);
  void StopLiveTimer();
  void svc() override;

 private:
  void WakeToStop();

  HWND m_hWndNotify = nullptr;
  CRITICAL_SECTION m_cs;
  // The wait between ticks: its deadline is absolute, so it does not drift with how late the thread looks.
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  bool m_bStop = false;
  uint64_t m_nStartMs = 0;
};
