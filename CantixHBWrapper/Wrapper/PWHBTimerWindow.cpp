/*
 * Puts a logging layer over NVTimer and builds a window-side timer owner on it. The
 * CPWHBTimerWrapper functions count and log the call with the caller's tag, then pass the
 * remaining arguments to NVTimer. CPWHBTimerWindow registers itself as the callback and remembers
 * interval ids in timers_ and timeout ids in timeouts_. KillTimer consults both sets, and the
 * destructor removes what is still registered so that NVTimer does not call a destroyed object.
 */
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>

namespace {

// One counter per wrapper operation, in the order of the class.
enum Counter { kSetInterval, kSetTimeout, kEraseTimer, kSetIdle, kEraseIdle, kNotifyIdle, kSetAsync, kEraseAsync,
               kSetAsyncFunction, kCounters };
// Indexed by Counter; kCounters stays last in the enum because it gives the array its size.
unsigned g_calls[kCounters];

// The counter rises before it is logged, so numbering starts at 1. A null tag becomes an empty
// string because the format prints it with %s: a first SetInterval with no tag and id 7 ends in
// "is:1--7".
void LogCall(Counter c, const wchar_t* format, LPCWSTR tag, UINT id) {
  melodex::Log(nullptr, format, ++g_calls[c], tag ? tag : L"", id);
}

}  // namespace

BOOL CPWHBTimerWrapper::SetInterval(LPCWSTR tag, UINT interval, INVTimerCallback* callback, UINT id) {
  LogCall(kSetInterval, L"CPWHBTimerWrapper::SetInterval is:%u-%s-%u", tag, id);
  return NVTimer::SetInterval(interval, callback, id);
}

BOOL CPWHBTimerWrapper::SetTimeout(LPCWSTR tag, UINT delay, INVTimerCallback* callback, UINT id) {
  LogCall(kSetTimeout, L"CPWHBTimerWrapper::SetTimeout is:%u-%s-%u", tag, id);
  return NVTimer::SetTimeout(delay, callback, id);
}

int CPWHBTimerWrapper::EraseTimerCallback(LPCWSTR tag, INVTimerCallback* callback, UINT id) {
  LogCall(kEraseTimer, L"CPWHBTimerWrapper::EraseTimerCallback is:%u-%s-%u", tag, id);
  return NVTimer::EraseTimerCallback(callback, id);
}

BOOL CPWHBTimerWrapper::SetIdleCallback(LPCWSTR tag, INVIdleCallback* callback, UINT id) {
  LogCall(kSetIdle, L"CPWHBTimerWrapper::SetIdleCallback is:%u-%s-%u", tag, id);
  return NVTimer::SetIdleCallback(callback, id);
}

int CPWHBTimerWrapper::EraseIdleCallback(LPCWSTR tag, INVIdleCallback* callback, UINT id) {
  LogCall(kEraseIdle, L"CPWHBTimerWrapper::EraseIdleCallback is:%u-%s-%u", tag, id);
  return NVTimer::EraseIdleCallback(callback, id);
}

void CPWHBTimerWrapper::NotifyIdle(LPCWSTR tag) {
  LogCall(kNotifyIdle, L"CPWHBTimerWrapper::NotifyIdle is:%u-%s-%u", tag, 0);
  NVTimer::NotifyIdle();
}

BOOL CPWHBTimerWrapper::SetAsyncCallback(LPCWSTR tag, INVAsyncCallback* callback, UINT id) {
  LogCall(kSetAsync, L"CPWHBTimerWrapper::SetAsyncCallback is:%u-%s-%u", tag, id);
  return NVTimer::SetAsyncCallback(callback, id);
}

int CPWHBTimerWrapper::EraseAsyncCallback(LPCWSTR tag, INVAsyncCallback* callback, UINT id) {
  LogCall(kEraseAsync, L"CPWHBTimerWrapper::EraseAsyncCallback is:%u-%s-%u", tag, id);
  return NVTimer::EraseAsyncCallback(callback, id);
}

BOOL CPWHBTimerWrapper::SetAsyncCallback(LPCWSTR tag, PFNNVASYNCCALLBACK function, void* context) {
  LogCall(kSetAsyncFunction, L"CPWHBTimerWrapper::SetAsyncCallback is:%u-%s-%u", tag, 0);
  return NVTimer::SetAsyncCallback(function, context);
}

CPWHBTimerWindow& CPWHBTimerWindow::operator=(const CPWHBTimerWindow& other) {
  if (this != &other)
    timers_ = other.timers_;
  return *this;
}

// Default tick handler that ignores the id and reports 0, which is S_OK.
STDMETHODIMP CPWHBTimerWindow::OnTimer(UINT) {
  return 0;
}

CPWHBTimerWindow::~CPWHBTimerWindow() {
  if (!timers_.empty()) {
    melodex::Log(nullptr, L"CPWHBTimerWindow::~CPWHBTimerWindow have no release timer");
    // The wrapper call leaves timers_ unchanged, which keeps this iteration valid; KillTimer would
    // erase from the set being walked.
    for (unsigned id : timers_)
      CPWHBTimerWrapper::EraseTimerCallback(L"CPWHBTimerWindow::release no release timer", this, id);
    timers_.clear();
  }
  // Repeats with id 0 until NVTimer returns 0, so one successful erase does not end the cleanup.
  while (NVTimer::EraseTimerCallback(this, 0) != 0) {
  }
}

// An id already in timers_ returns 1 without a new registration, so its old interval stays. To
// change the interval, call KillTimer first.
int CPWHBTimerWindow::SetTimer(LPCWSTR tag, UINT id, UINT interval) {
  if (timers_.count(id))
    return 1;
  timers_.insert(id);
  return CPWHBTimerWrapper::SetInterval(tag, interval, this, id);
}

// Unlike SetTimer, a repeated id is registered again, although the set holds it once.
int CPWHBTimerWindow::SetTimeout(LPCWSTR tag, UINT id, UINT delay) {
  timeouts_.insert(id);
  return CPWHBTimerWrapper::SetTimeout(tag, delay, this, id);
}

// An id found in neither set returns 0 without reaching NVTimer or the log. An id in both, say 5,
// gives 1 | 1 and leads to a single erase call.
int CPWHBTimerWindow::KillTimer(LPCWSTR tag, UINT id) {
  // Bitwise or: both sets forget the id.
  if (!(timers_.erase(id) | timeouts_.erase(id)))
    return 0;
  return CPWHBTimerWrapper::EraseTimerCallback(tag, this, id);
}
