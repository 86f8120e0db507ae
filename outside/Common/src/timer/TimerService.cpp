/*
 * Keeps lists of timers, idle calls and asynchronous calls under one lock and runs them on the
 * logic thread through a message-only window. The setters may come from other threads: they change
 * a list, then arm the platform timer or post a message, and the window procedure leads to
 * RunTick, RunIdle or RunAsync. These take one entry at a time under the lock and call it with the
 * lock let go, so a callback may set or erase entries itself. Callback objects are referenced
 * while listed. Setters refuse work until a logic thread is declared.
 */
#include "timer/TimerService.h"

#include <win/clock.h>
#include <win/thread.h>

#include <algorithm>

namespace nvcommon {
namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kMsgAsync = WM_APP + 0x4E1;
constexpr UINT kMsgIdle = WM_APP + 0x4E2;
constexpr UINT kMsgRearm = WM_APP + 0x4E3;
const wchar_t kClassName[] = L"VocoraNVTimerWindow";

// References dropped after the lock is let go.
class Releases {
 public:
  // Must be declared ahead of the lock guard in a function: locals die in reverse order, so the
  // lock goes first. A last Release can run a destructor that calls back into the service, and the
  // mutex is not recursive.
  ~Releases() {
    for (IUnknown* u : list_)
      u->Release();
  }
  void Add(IUnknown* u) {
    if (u)
      list_.push_back(u);
  }

 private:
  std::vector<IUnknown*> list_;
};

// Erases the entries of `callback` with `id` (0: all of its entries) from a list of timers, idle or asynchronous
// calls; their references go to `later`. Returns how many went.
template <class List, class Callback>
int EraseMatching(List& list, Callback* callback, UINT id, Releases& later) {
  int erased = 0;
  for (auto it = list.begin(); it != list.end();) {
    if (it->callback == callback && (id == 0 || it->id == id)) {
      later.Add(it->callback);
      it = list.erase(it);
      ++erased;
    } else {
      ++it;
    }
  }
  return erased;
}

}  // namespace

TimerService& TimerService::Instance() {
  static TimerService* s = new TimerService;  // callbacks may still arrive during static destruction
  return *s;
}

// Zero means that no logic thread has been declared, so no thread matches then.
bool TimerService::OnLogicThread() const {
  DWORD logic = logicThread_.load();
  return logic != 0 && logic == GetCurrentThreadId();
}

void TimerService::SetLogicThread(DWORD threadId) {
  DWORD old = logicThread_.exchange(threadId);
  if (old != threadId) {
    // A window of the old logic thread no longer serves: forget it (it dies with its thread or at Shutdown).
    std::lock_guard<std::mutex> g(lock_);
    if (window_ && old != 0 && old != threadId)
      window_ = nullptr;
  }
  EnsureWindow();
}

// Returns false off the logic thread when there is no window. Entries set meanwhile stay listed
// until the logic thread makes one.
bool TimerService::EnsureWindow() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (window_ && IsWindow(window_))
      return true;
    window_ = nullptr;  // gone with the thread that owned it
  }
  // A window's messages go to the thread that created it, so creation is limited to the logic
  // thread. That also keeps two threads from making one at the same time.
  if (!OnLogicThread())
    return false;
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WndProc;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
  // Created without the lock, since the system calls WndProc during creation.
  HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!hwnd)
    return false;
  std::lock_guard<std::mutex> g(lock_);
  window_ = hwnd;
  // What was set before the window existed is served now.
  RearmLocked();
  if (!async_.empty())
    PostAsyncLocked();
  return true;
}

// Derives the wait from the lists afresh, so it can follow any change to them. With the earliest
// entry due at 1500 and the clock at 1000 it arms 500 ms; an overdue entry gives 0.
void TimerService::RearmLocked() {
  if (!window_)
    return;
  if (!OnLogicThread()) {
    // Platform timers of another thread's window are fine, but keep every arming on one thread.
    PostMessageW(window_, kMsgRearm, 0, 0);
    return;
  }
  uint64_t next = UINT64_MAX;
  for (const Timer& t : timers_)
    next = std::min(next, t.due);
  // Waiting idle work counts as due now, which brings a tick at the next chance.
  uint64_t now = win::NowMs();
  if (!idle_.empty())
    next = std::min(next, now);
  // Nothing is listed, so the tick stops until a setter arms it again.
  if (next == UINT64_MAX) {
    KillTimer(window_, kTickTimer);
    return;
  }
  uint64_t wait = next > now ? next - now : 0;
  ::SetTimer(window_, kTickTimer, static_cast<UINT>(std::min<uint64_t>(wait, 0x7FFFFFFF)), nullptr);
}

// The flag keeps one wake-up in the queue however many calls are added; RunAsync clears it. A
// failed post leaves it clear, so a later call tries again.
void TimerService::PostAsyncLocked() {
  if (window_ && !asyncPosted_ && PostMessageW(window_, kMsgAsync, 0, 0))
    asyncPosted_ = true;
}

BOOL TimerService::SetTimer(INVTimerCallback* callback, UINT id, UINT ms, bool repeat) {
  if (!callback || logicThread_.load() == 0)
    return FALSE;
  EnsureWindow();
  std::lock_guard<std::mutex> g(lock_);
  uint64_t due = win::NowMs() + ms;
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const Timer& t) { return t.callback == callback && t.id == id; });
  // The entry is identified by callback and id. Setting it again restarts its time and takes no
  // second reference.
  if (it != timers_.end()) {
    it->due = due;
    it->period = ms;
    it->repeat = repeat;
    // Zero outside a tick, which matches no pass because passes count from 1. During a tick it
    // holds the entry back until a later one.
    it->pass = currentPass_;
  } else {
    callback->AddRef();
    timers_.push_back(Timer{callback, id, due, ms, repeat, currentPass_});
  }
  RearmLocked();
  return TRUE;
}

int TimerService::EraseTimer(INVTimerCallback* callback, UINT id) {
  if (!callback)
    return 0;
  Releases later;
  std::lock_guard<std::mutex> g(lock_);
  int erased = EraseMatching(timers_, callback, id, later);
  if (erased)
    RearmLocked();
  return erased;
}

BOOL TimerService::SetIdle(INVIdleCallback* callback, UINT id) {
  if (!callback || logicThread_.load() == 0)
    return FALSE;
  EnsureWindow();
  std::lock_guard<std::mutex> g(lock_);
  bool known =
      std::any_of(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.callback == callback && i.id == id; });
  // Setting the same pair twice before it runs gives one call.
  if (!known) {
    callback->AddRef();
    idle_.push_back(Idle{callback, id});
  }
  RearmLocked();
  return TRUE;
}

int TimerService::EraseIdle(INVIdleCallback* callback, UINT id) {
  if (!callback)
    return 0;
  Releases later;
  std::lock_guard<std::mutex> g(lock_);
  return EraseMatching(idle_, callback, id, later);
}

void TimerService::NotifyIdle() {
  if (OnLogicThread()) {
    RunIdle();
    return;
  }
  // Off the logic thread one message is enough, however many threads report idle time.
  std::lock_guard<std::mutex> g(lock_);
  if (window_ && !idlePosted_ && PostMessageW(window_, kMsgIdle, 0, 0))
    idlePosted_ = true;
}

BOOL TimerService::SetAsync(INVAsyncCallback* callback, UINT id) {
  if (!callback || logicThread_.load() == 0)
    return FALSE;
  EnsureWindow();
  std::lock_guard<std::mutex> g(lock_);
  bool pending =
      std::any_of(async_.begin(), async_.end(), [&](const Async& a) { return a.callback == callback && a.id == id; });
  // While a pair is still waiting, setting it again adds no second call.
  if (!pending) {
    callback->AddRef();
    async_.push_back(Async{callback, id, nullptr, nullptr});
  }
  PostAsyncLocked();
  return TRUE;
}

int TimerService::EraseAsync(INVAsyncCallback* callback, UINT id) {
  if (!callback)
    return 0;
  Releases later;
  std::lock_guard<std::mutex> g(lock_);
  return EraseMatching(async_, callback, id, later);
}

BOOL TimerService::SetAsync(PFNNVASYNCCALLBACK function, void* context) {
  if (!function || logicThread_.load() == 0)
    return FALSE;
  EnsureWindow();
  std::lock_guard<std::mutex> g(lock_);
  // The function form is not checked for duplicates: setting it twice calls it twice.
  async_.push_back(Async{nullptr, 0, function, context});
  PostAsyncLocked();
  return TRUE;
}

// Looks for the earliest due entry afresh each round, because the callback just run may have
// changed the list. Entries with equal due times run in list order.
void TimerService::RunTick() {
  uint64_t pass;
  {
    std::lock_guard<std::mutex> g(lock_);
    pass = ++passCounter_;
    currentPass_ = pass;
  }
  for (;;) {
    INVTimerCallback* callback = nullptr;
    UINT id = 0;
    {
      std::lock_guard<std::mutex> g(lock_);
      uint64_t now = win::NowMs();
      auto next = timers_.end();
      // Skipping entries marked with this pass ends the loop; without it a timer of 0 ms would be
      // due again at once and hold the thread here.
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->due <= now && it->pass != pass && (next == timers_.end() || it->due < next->due))
          next = it;
      if (next == timers_.end())
        break;
      callback = next->callback;
      id = next->id;
      if (next->repeat) {
        next->pass = pass;
        // Counted from now, not from the old due time, so missed periods are not made up. A 100 ms
        // timer due at 1000 but served at 1350 runs once and is next due at 1450.
        next->due = now + next->period;
        callback->AddRef();  // held for the call
      } else {
        // Removed before the call, so a callback that sets the same id again makes a new entry.
        timers_.erase(next);  // its reference is the one held for the call
      }
    }
    callback->OnTimer(id);
    callback->Release();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    currentPass_ = 0;
  }
  // The platform delivers the tick after the thread's posted messages: its queue has run empty.
  RunIdle();
  std::lock_guard<std::mutex> g(lock_);
  RearmLocked();
}

void TimerService::RunIdle() {
  size_t count;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Cleared before the callbacks run, so a report from another thread during the run can post
    // again.
    idlePosted_ = false;
    count = idle_.size();
  }
  // Only those set before the run: one that sets itself again waits for the next idle time.
  for (size_t i = 0; i < count; ++i) {
    Idle next;
    {
      std::lock_guard<std::mutex> g(lock_);
      // A callback may have erased entries counted above.
      if (idle_.empty())
        break;
      next = idle_.front();
      // The list's reference moves to the local copy and is released after the call.
      idle_.erase(idle_.begin());
    }
    next.callback->OnIdle(next.id);
    next.callback->Release();
  }
  std::lock_guard<std::mutex> g(lock_);
  // Entries left over or added during the run need a new tick.
  RearmLocked();
}

void TimerService::RunAsync() {
  size_t count;
  {
    std::lock_guard<std::mutex> g(lock_);
    asyncPosted_ = false;
    // Calls queued by the callbacks wait for another message, so a callback that queues itself
    // cannot keep the thread from its other messages.
    count = async_.size();
  }
  for (size_t i = 0; i < count; ++i) {
    Async next;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (async_.empty())
        break;
      next = async_.front();
      async_.pop_front();
    }
    if (next.callback) {
      next.callback->OnAsync(next.id);
      next.callback->Release();
    } else {
      next.function(next.context);
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  if (!async_.empty())
    PostAsyncLocked();
}

LRESULT CALLBACK TimerService::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TimerService& s = Instance();
  switch (msg) {
    case WM_TIMER:
      if (wp == kTickTimer) {
        s.RunTick();
        return 0;
      }
      break;
    case kMsgAsync:
      s.RunAsync();
      return 0;
    case kMsgIdle:
      s.RunIdle();
      return 0;
    // Posted by RearmLocked from another thread; handled here, the arming happens on the window's
    // own thread.
    case kMsgRearm: {
      std::lock_guard<std::mutex> g(s.lock_);
      s.RearmLocked();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Messages already posted are left in the queue; they find the lists empty when they arrive.
void TimerService::Clear() {
  Releases later;
  std::lock_guard<std::mutex> g(lock_);
  for (const Timer& t : timers_)
    later.Add(t.callback);
  for (const Idle& i : idle_)
    later.Add(i.callback);
  for (const Async& a : async_)
    later.Add(a.callback);
  timers_.clear();
  idle_.clear();
  async_.clear();
  // Called elsewhere, the platform timer stays armed; its next tick finds nothing and kills it
  // through RearmLocked.
  if (window_ && OnLogicThread())
    KillTimer(window_, kTickTimer);
}

void TimerService::Shutdown() {
  Clear();
  HWND hwnd;
  {
    // The window is taken out under the lock, so no other thread posts to it through window_ while
    // it is destroyed.
    std::lock_guard<std::mutex> g(lock_);
    hwnd = window_;
    window_ = nullptr;
    asyncPosted_ = false;
    idlePosted_ = false;
  }
  // Windows lets a window be destroyed only by the thread that made it.
  if (hwnd && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
    DestroyWindow(hwnd);
}

}  // namespace nvcommon
