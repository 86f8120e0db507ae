// NVTimer: the engine's timer calls, served by the timer service of the logic thread.
#include <Common/NVTimer.h>

#include "timer/TimerService.h"

using nvcommon::TimerService;

namespace NVTimer {

// Shares its entries with SetTimeout: a later call with the same callback and id changes the
// existing timer, even from repeating to one-shot.
BOOL SetInterval(UINT interval, INVTimerCallback* callback, UINT id) {
  return TimerService::Instance().SetTimer(callback, id, interval, true);
}

BOOL SetTimeout(UINT delay, INVTimerCallback* callback, UINT id) {
  return TimerService::Instance().SetTimer(callback, id, delay, false);
}

// An id of 0 erases all timers of the callback; the result is how many went.
int EraseTimerCallback(INVTimerCallback* callback, UINT id) {
  return TimerService::Instance().EraseTimer(callback, id);
}

BOOL SetIdleCallback(INVIdleCallback* callback, UINT id) {
  return TimerService::Instance().SetIdle(callback, id);
}

int EraseIdleCallback(INVIdleCallback* callback, UINT id) {
  return TimerService::Instance().EraseIdle(callback, id);
}

// Runs the idle callbacks before returning on the logic thread; other threads post a message for
// it.
void NotifyIdle() {
  TimerService::Instance().NotifyIdle();
}

BOOL SetAsyncCallback(INVAsyncCallback* callback, UINT id) {
  return TimerService::Instance().SetAsync(callback, id);
}

int EraseAsyncCallback(INVAsyncCallback* callback, UINT id) {
  return TimerService::Instance().EraseAsync(callback, id);
}

// No reference is held on the context, and EraseAsyncCallback cannot withdraw this form.
BOOL SetAsyncCallback(PFNNVASYNCCALLBACK function, void* context) {
  return TimerService::Instance().SetAsync(function, context);
}

}  // namespace NVTimer
