/*
 * Posts a timer message to a window at a fixed interval from a worker thread until it is stopped.
 * m_cs guards the window handle, while m_waitLock guards the stop flag that the wait on m_wake
 * tests. A stop clears the window first, then sets the flag and wakes the thread.
 */
#include <CantixCommon/Log.h>
#include <LiveShow/CLiveShowTimerThread.h>
#include <win/clock.h>

CLiveShowTimerThread::CLiveShowTimerThread() {
  InitializeCriticalSection(&m_cs);
}

CLiveShowTimerThread::~CLiveShowTimerThread() {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowTimerThread::~CLiveShowTimerThread()");
  const int state = GetState();
  if (state == kRunning || state == kPaused) {
    EnterCriticalSection(&m_cs);
    m_hWndNotify = nullptr;
    LeaveCriticalSection(&m_cs);
    WakeToStop();
    // The thread's wait ends at once on the stop, so this bound is only for a thread that hangs elsewhere.
    if (WaitForSingleObject(m_hFinishedEvent, kStopWaitMs) != WAIT_OBJECT_0)
      melodex::WriteLog(melodex::kLogError, L"CLiveShowTimerThread::~CLiveShowTimerThread(), the thread did not end");
    else
      StopAndWait();
  }
  DeleteCriticalSection(&m_cs);
}

BOOL CLiveShowTimerThread::StartLiveTimer(HWND hWndNotify) {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowTimerThread::StartLiveTimer(), hWndNotify=%x",
                    unsigned(uintptr_t(hWndNotify)));
  EnterCriticalSection(&m_cs);
  BOOL started = FALSE;
  if (hWndNotify && GetState() != kRunning && GetState() != kPaused) {
    m_hWndNotify = hWndNotify;
    {
      // The flag and the start time are set before Start(), because svc() reads both as soon as it
      // runs.
      std::lock_guard<std::mutex> hold(m_waitLock);
      m_bStop = false;
      m_nStartMs = win::NowMs();
    }
    started = Start();
  }
  LeaveCriticalSection(&m_cs);
  return started;
}

void CLiveShowTimerThread::StopLiveTimer() {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowTimerThread::StopLiveTimer()");
  EnterCriticalSection(&m_cs);
  m_hWndNotify = nullptr;
  LeaveCriticalSection(&m_cs);
  WakeToStop();  // the wait ends now rather than at the next tick
}

void CLiveShowTimerThread::WakeToStop() {
  {
    std::lock_guard<std::mutex> hold(m_waitLock);
    m_bStop = true;
  }
  m_wake.notify_all();
  Stop();
}

void CLiveShowTimerThread::svc() {
  uint64_t next = m_nStartMs;
  for (;;) {
    // The next tick is counted from the last due time and not from now, so delays do not add up.
    // With a start at 1000 and a tick of 100, the due times stay 1100, 1200 and 1300 even if one
    // post is late.
    next += kTickMs;
    bool stopped = false;
    {
      std::unique_lock<std::mutex> hold(m_waitLock);
      stopped = win::WaitUntilMs(m_wake, hold, next, [this] { return m_bStop; });
    }
    // The window is tested and posted to under one lock, so once StopLiveTimer() has cleared it,
    // no tick follows.
    EnterCriticalSection(&m_cs);
    if (!m_hWndNotify || stopped || WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) {
      if (!m_hWndNotify)
        melodex::WriteLog(melodex::kLogInfo, L"CLiveShowTimerThread::svc(), m_hWndNotify == NULL");
      LeaveCriticalSection(&m_cs);
      return;
    }
    PostMessageW(m_hWndNotify, WM_LIVESHOW_TIMER_MSG, 0, reinterpret_cast<LPARAM>(this));
    LeaveCriticalSection(&m_cs);
  }
}
