#pragma once
// The engine's timers, idle callbacks and asynchronous callbacks, all delivered on the logic thread.
//
// Threads: every function may be called from any thread; every callback runs on the logic thread (declared with
// Util::Misc::SetMainAndLogicThreadId, Common/Boot.h) from inside its message loop. Without a declared logic
// thread the Set* functions fail (FALSE). Nothing waits or polls: the service owns one message-only window of
// the logic thread (made when that thread declares itself or first calls here) and one platform timer on it,
// armed for the earliest due entry; asynchronous callbacks and NotifyIdle from other threads post to that
// window, which wakes the thread's message wait.
//
// Time: the platform's injectable clock (win/clock.h). A due time is reached when the clock reaches it and the
// logic thread's loop then takes the platform timer's message; the platform rounds waits below 10 ms up to 10 ms,
// so a 5 ms time-out runs at the first tick at or after 10 ms.
//
// Ownership: the service holds one reference on each callback object while it is registered (and during its
// call), and releases it when the entry is erased, has run (time-outs, idle and asynchronous callbacks), or the
// service shuts down (Util::Misc::OnExitWinMain, Util::Misc::ClearDeadQueue). Callbacks may call every function
// here, erasing themselves and others included.
//
// Timers are keyed by (callback, id): setting a timer on a key that is already set replaces it (new period and
// due time, one entry). A tick runs every entry whose due time has come, earliest first, each at most once per
// tick; an entry erased by an earlier callback of the same tick does not run; an entry set or replaced during a
// tick waits for a later tick. A repeating timer is due again `interval` ms after it ran (no catch-up bursts).
#include <win/com.h>

struct INVTimerCallback : public IUnknown {
  // A timer of this callback with the id it was set with has come due.
  STDMETHOD(OnTimer)(UINT id) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVTimerCallback, "{68E50AE4-A7D7-426D-8497-45DEF8C3CD13}")

struct INVIdleCallback : public IUnknown {
  // The logic thread went idle (or NotifyIdle was called) while this callback was set with `id`.
  STDMETHOD(OnIdle)(UINT id) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVIdleCallback, "{37C61988-2A45-49DE-B85D-D297E4B65DC0}")

struct INVAsyncCallback : public IUnknown {
  // Runs once on the logic thread after SetAsyncCallback(this, id).
  STDMETHOD(OnAsync)(UINT id) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVAsyncCallback, "{A66631FB-E6E6-4B7B-B75A-9BB2C5EADBE7}")

typedef void (*PFNNVASYNCCALLBACK)(void* context);

namespace NVTimer {

// A repeating timer: OnTimer(id) every `interval` ms (0 counts as the platform's shortest wait). FALSE for a null
// callback or when no logic thread is declared.
BOOL SetInterval(UINT interval, INVTimerCallback* callback, UINT id);
// A one-shot timer: OnTimer(id) once after `delay` ms, then the entry is gone.
BOOL SetTimeout(UINT delay, INVTimerCallback* callback, UINT id);
// Erases the callback's timer `id`, or all of its timers when id is 0 (an entry set with id 0 included).
// Returns the number of entries erased: a second call finds none and returns 0.
int EraseTimerCallback(INVTimerCallback* callback, UINT id);

// Idle callbacks run once each, then are gone (a caller that wants more idle calls sets it again): at the next
// NotifyIdle, or by themselves at the service's next tick, which the platform delivers only after the logic
// thread's posted messages (its queue has run empty). Same key semantics as timers.
BOOL SetIdleCallback(INVIdleCallback* callback, UINT id);
int EraseIdleCallback(INVIdleCallback* callback, UINT id);
// Runs every set idle callback once, in the order they were set: at once on the logic thread, otherwise as soon
// as the logic thread takes the posted notice.
void NotifyIdle();

// Asynchronous callbacks: OnAsync(id) once on the logic thread, in the order they were set. Setting a key that is
// still pending keeps one pending call. EraseAsyncCallback removes pending calls of the callback (id 0: all of
// them) and returns their number; a call that already started is not stopped.
BOOL SetAsyncCallback(INVAsyncCallback* callback, UINT id);
int EraseAsyncCallback(INVAsyncCallback* callback, UINT id);
// The function form: function(context) once on the logic thread; every call queues one run. FALSE for a null
// function or when no logic thread is declared.
BOOL SetAsyncCallback(PFNNVASYNCCALLBACK function, void* context);

}  // namespace NVTimer
