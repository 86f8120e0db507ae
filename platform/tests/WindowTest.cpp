/*
 * Drives real windows through one shared window procedure to check message queues, sends between
 * threads, timers, waits, window state and monitors. TestProc logs messages to g_log together with
 * the thread that handled them, which lets a test check order, count and thread afterwards.
 * WindowTest registers the window class and empties the log before a test; afterwards it restores
 * the clock and fails the test if the thread's queue still holds a message. PumpThread adds a
 * second thread with its own window and relies on that registration. Timer tests install a manual
 * clock and advance it by hand, so due times do not depend on how fast the machine is.
 */
#include <win/window.h>
#include <win/gdi.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <win/clock.h>

#include "kernel/KernelObject.h"

namespace {

using namespace std::chrono_literals;

// What a test window's procedure saw, across threads.
struct Log {
  // Guards seen, because TestProc runs on whichever thread owns the window, PumpThread's included.
  std::mutex lock;
  std::vector<std::pair<UINT, DWORD>> seen;  // message, thread
  void Add(UINT msg) {
    std::lock_guard lk(lock);
    seen.emplace_back(msg, win::detail::CurrentThreadId());
  }
  // Returns a copy, so the caller can walk it without the lock while other threads go on logging.
  std::vector<UINT> Messages() {
    std::lock_guard lk(lock);
    std::vector<UINT> out;
    for (auto& [m, t] : seen)
      out.push_back(m);
    return out;
  }
  int Count(UINT msg) {
    std::lock_guard lk(lock);
    int n = 0;
    for (auto& [m, t] : seen)
      n += m == msg;
    return n;
  }
  // Gives the thread of the first matching entry, or 0 if the message was never logged. A test
  // that checks one message number twice would still see the earlier thread.
  DWORD ThreadOf(UINT msg) {
    std::lock_guard lk(lock);
    for (auto& [m, t] : seen)
      if (m == msg)
        return t;
    return 0;
  }
};
Log g_log;
HWND g_peer = nullptr;  // the window WM_USER+2 sends back to

constexpr UINT kDouble = WM_USER + 1;    // answers wParam * 2
constexpr UINT kSendBack = WM_USER + 2;  // sends kDouble to g_peer and answers its answer + 1
constexpr UINT kModal = WM_USER + 5;     // runs a nested loop until kEndModal
constexpr UINT kEndModal = WM_USER + 6;
constexpr UINT kAfter = WM_USER + 7;
// Needs no lock, since kModal's loop and the kEndModal that ends it run on the same thread.
bool t_modalDone = false;

LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_NCCREATE)
    g_log.Add(msg);
  switch (msg) {
    case kDouble:
      return LRESULT(wp * 2);
    case kSendBack:
      // Blocks inside the procedure until g_peer's thread answers. For wParam 5, the peer returns
      // 10 and this returns 11.
      return SendMessageW(g_peer, kDouble, wp, 0) + 1;
    case kModal: {
      // Reset on entry, otherwise the true left by an earlier run would end the loop before it
      // handled anything.
      t_modalDone = false;
      MSG m;
      // The flag is tested before GetMessageW, so once kEndModal has run, no further message is
      // taken and the rest stays for the outer loop. Testing it afterwards would swallow one
      // message or block on an empty queue.
      while (!t_modalDone && GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
      g_log.Add(kModal + 100);  // the nested loop has ended
      return 0;
    }
    case kEndModal:
      t_modalDone = true;
      return 0;
    case WM_CREATE:
      // Returning -1 from WM_CREATE cancels the creation. A test asks for that by passing 1 as the
      // creation parameter.
      return reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams == reinterpret_cast<void*>(1) ? -1 : 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static ATOM atom = [] {
      WNDCLASSEXW wc{sizeof(wc)};
      wc.lpfnWndProc = TestProc;
      wc.lpszClassName = L"VocoraTestWindow";
      // Room for two 8-byte values at offsets 0 and 8. The test of window longs uses the second
      // slot and the bound behind it.
      wc.cbWndExtra = 16;
      return RegisterClassExW(&wc);
    }();
    ASSERT_NE(atom, 0);
    std::lock_guard lk(g_log.lock);
    g_log.seen.clear();
  }
  void TearDown() override {
    // Null puts the regular clock back. Without this, a test that installed the manual clock would
    // leave the next ones with time standing still.
    win::SetClock(nullptr);
    // What a test leaves in this thread's queue would reach the tests after it in the same process.
    MSG m;
    // Destroying a window drops its posted messages, so what turns up here is a thread message
    // nobody took or a message for a window the test did not destroy.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      ADD_FAILURE() << "left in the queue: message " << m.message << " for window " << m.hwnd;
  }

  // A manual clock that is never destroyed: a platform thread may still read the installed clock as it is
  // replaced.
  static win::ManualClock& UseManualClock() {
    // Starts at the present time, so installing the clock causes no jump and times recorded before
    // stay comparable.
    return win::InstallManualClock(win::NowMs());
  }

  // The rectangle is given by its edges and turned into a size, so the default is 100 wide and 50
  // high at (10, 20). With WS_CHILD the position is relative to the parent's client area; with
  // WS_POPUP the parent becomes the owner.
  static HWND Make(HWND parent = nullptr, DWORD style = WS_POPUP, const wchar_t* title = L"t", RECT r = {10, 20, 110, 70}) {
    return CreateWindowExW(0, L"VocoraTestWindow", title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           parent, nullptr, nullptr, nullptr);
  }
};

// A thread that owns one window and pumps its queue until WM_QUIT.
class PumpThread {
 public:
  // Returns only once the window exists, so hwnd and tid can be used at once. With pump false, the
  // thread creates its window and then stands still, which makes it look hung to a sender until
  // Release is called.
  explicit PumpThread(bool pump = true) {
    std::promise<std::pair<HWND, DWORD>> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, pump, &ready] {
      HWND h = CreateWindowExW(0, L"VocoraTestWindow", L"pump", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
      ready.set_value({h, win::detail::CurrentThreadId()});
      if (!pump)
        release_.get_future().wait();
      MSG m;
      while (GetMessageW(&m, nullptr, 0, 0) > 0)
        DispatchMessageW(&m);
      // Destroyed here because a window can be destroyed only by the thread that created it.
      DestroyWindow(h);
    });
    std::tie(hwnd, tid) = f.get();
  }
  // May be called once, as a second set_value on the same promise throws. A thread made with pump
  // false needs this call before the destructor.
  void Release() { release_.set_value(); }
  ~PumpThread() {
    // WM_QUIT makes GetMessageW return 0 and ends the thread's loop. A thread still waiting for
    // Release would never read it, and the join would not return.
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd;
  DWORD tid;

 private:
  std::promise<void> release_;
  std::thread thread_;
};

TEST_F(WindowTest, CrossThreadSendIsServedInsideTargetsGetMessage) {
  PumpThread t;
  // The answer 42 is computed on the other thread while this one waits in SendMessageW. The logged
  // thread id proves that the procedure was not simply called from here.
  EXPECT_EQ(SendMessageW(t.hwnd, kDouble, 21, 0), 42);
  EXPECT_EQ(g_log.ThreadOf(kDouble), t.tid);
  DWORD_PTR r = 0;
  // Here the return value only tells success, and the procedure's answer of 8 arrives through r.
  EXPECT_TRUE(SendMessageTimeoutW(t.hwnd, kDouble, 4, 0, SMTO_NORMAL, 5000, &r));
  EXPECT_EQ(r, 8u);
}

TEST_F(WindowTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND mine = Make();
  // Set before PumpThread starts its thread, so that the procedure running there is certain to
  // read the new value.
  g_peer = mine;
  PumpThread t;
  // The target's procedure sends back to us while we are blocked in our send: we serve it meanwhile.
  EXPECT_EQ(SendMessageW(t.hwnd, kSendBack, 5, 0), 11);
  // This thread never called a message function, so the kDouble it handled can only have been
  // served inside its own blocked send.
  EXPECT_EQ(g_log.ThreadOf(kDouble), win::detail::CurrentThreadId());
  DestroyWindow(mine);
}

TEST_F(WindowTest, PostToDestroyedWindowFailsSoThePosterCanFreeThePayload) {
  HWND h = Make();
  EXPECT_TRUE(PostMessageW(h, WM_USER, 0, 0));
  ASSERT_TRUE(DestroyWindow(h));
  // The last error is set to 0 first, so the code read below must come from the failing post and
  // not from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(IsWindow(h));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "posted messages of a destroyed window are dropped";
}

// The drop's calls: wParam and lParam of each dropped message.
std::mutex g_dropLock;
std::vector<std::pair<WPARAM, LPARAM>> g_drops;
void RecordDrop(WPARAM w, LPARAM l) {
  // Locked because a drop can happen on the thread that owned the queue, as in the last part of
  // the next test.
  std::lock_guard lk(g_dropLock);
  g_drops.emplace_back(w, l);
}
std::vector<std::pair<WPARAM, LPARAM>> TakeDrops() {
  std::lock_guard lk(g_dropLock);
  // Takes the list and leaves it empty, so each check sees only the drops since the one before.
  return std::exchange(g_drops, {});
}

TEST_F(WindowTest, ARecordPostedWithItsDropIsFreedOnlyWhenTheMessageIsDroppedUndelivered) {
  using Drops = std::vector<std::pair<WPARAM, LPARAM>>;
  // Delivered: the receiver has the record, nothing is dropped.
  HWND h = Make();
  ASSERT_TRUE(win::PostMessageOwning(h, WM_USER + 1, 1, 2, RecordDrop));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_USER + 1));
  DispatchMessageW(&m);
  // Destroyed with two records still queued, and a plain message that has none.
  ASSERT_TRUE(win::PostMessageOwning(h, WM_USER + 1, 3, 4, RecordDrop));
  ASSERT_TRUE(PostMessageW(h, WM_USER + 2, 0, 0));
  ASSERT_TRUE(win::PostMessageOwning(h, WM_USER + 1, 5, 6, RecordDrop));
  // Still empty: the delivered record (1, 2) was not dropped, and queued records are not dropped
  // while their window lives.
  EXPECT_EQ(TakeDrops(), Drops{});
  ASSERT_TRUE(DestroyWindow(h));
  // The drops run in posting order, before DestroyWindow returns. The plain message between them
  // adds no entry.
  EXPECT_EQ(TakeDrops(), (Drops{{3, 4}, {5, 6}}));
  // A window that is gone refuses the post: the caller keeps the record.
  SetLastError(0);
  EXPECT_FALSE(win::PostMessageOwning(h, WM_USER + 1, 7, 8, RecordDrop));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  // Neither value names a single window that could receive the record, so both are refused as bad
  // parameters and not as a dead handle.
  for (HWND none : {HWND(nullptr), HWND_BROADCAST}) {
    SetLastError(0);
    EXPECT_FALSE(win::PostMessageOwning(none, WM_USER + 1, 7, 8, RecordDrop));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(TakeDrops(), Drops{});

  // The window's thread ends before it reads its queue.
  std::promise<HWND> made;
  std::promise<void> posted;
  std::thread owner([&] {
    made.set_value(Make());
    // Keeps the thread alive until the record is queued. It then ends without reading the queue or
    // destroying its window.
    posted.get_future().wait();
  });
  HWND other = made.get_future().get();
  ASSERT_TRUE(win::PostMessageOwning(other, WM_USER + 1, 9, 10, RecordDrop));
  posted.set_value();
  // Joined before the check, so that the clean-up at the thread's end has already run.
  owner.join();
  EXPECT_EQ(TakeDrops(), (Drops{{9, 10}}));
}

TEST_F(WindowTest, PostThreadMessageToEndedThreadFails) {
  DWORD tid = 0;
  std::thread([&] {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    tid = win::detail::CurrentThreadId();
  }).join();
  SetLastError(0);
  // The thread has been joined, so its id no longer names a queue. The live thread below shows
  // that the same call works otherwise.
  EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));

  PumpThread live;
  EXPECT_TRUE(PostThreadMessageW(live.tid, WM_USER, 0, 0));
}

TEST_F(WindowTest, SendToHungThreadTimesOut) {
  PumpThread t(/*pump=*/false);
  // Begins as 99 so that the 0 checked below can only have been written by the failed call.
  DWORD_PTR r = 99;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(t.hwnd, kDouble, 1, 0, SMTO_NORMAL, 100, &r), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  EXPECT_EQ(r, 0u);

  // Not looked at its queue for 5 s: SMTO_ABORTIFHUNG gives up at once, whatever the time-out.
  win::ManualClock& clock = UseManualClock();
  // 6000 ms passes the 5 s limit without any real waiting.
  clock.Advance(6000);
  SetLastError(0);
  // With INFINITE, only the hung check can end this call.
  EXPECT_EQ(SendMessageTimeoutW(t.hwnd, kDouble, 1, 0, SMTO_ABORTIFHUNG, INFINITE, &r), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  win::SetClock(nullptr);
  // The thread is parked in front of its message loop. Released, it can read the WM_QUIT that the
  // destructor posts, and the join there can finish.
  t.Release();
  EXPECT_EQ(g_log.Count(kDouble), 0) << "a timed-out send that was never taken is withdrawn";
}

TEST_F(WindowTest, NestedModalLoopEndsOnItsOwnCondition) {
  HWND h = Make();
  PostMessageW(h, kModal, 0, 0);
  PostMessageW(h, kEndModal, 0, 0);
  PostMessageW(h, kAfter, 0, 0);
  // All of this is queued before any loop runs. The quit request is handed out only after the
  // posted messages, so it does not cut off kAfter.
  PostQuitMessage(3);
  MSG m;
  BOOL r;
  // Compared with 0 because GetMessageW returns -1 on an error, which a plain truth test would
  // take for a message.
  while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0)
    DispatchMessageW(&m);
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(m.wParam, 3u);
  std::vector<UINT> order;
  // The log also holds the messages of creation, so only the four of interest are compared.
  for (UINT x : g_log.Messages())
    if (x == kModal || x == kEndModal || x == kAfter || x == kModal + 100)
      order.push_back(x);
  // The outer loop dispatches kModal, whose nested loop takes kEndModal and stops. The marker is
  // logged next, and kAfter is left for the outer loop.
  EXPECT_EQ(order, (std::vector<UINT>{kModal, kEndModal, kModal + 100, kAfter}));
  DestroyWindow(h);
}

TEST_F(WindowTest, GetMessageWithInvalidWindowFilterFails) {
  MSG m;
  // An unknown window is an error, reported as -1 and not as the 0 that stands for WM_QUIT.
  EXPECT_EQ(GetMessageW(&m, reinterpret_cast<HWND>(0x7777000), 0, 0), -1);
}

TEST_F(WindowTest, PeekFiltersAndNoRemove) {
  HWND a = Make(), b = Make();
  PostMessageW(a, WM_USER + 1, 1, 0);
  PostMessageW(b, WM_USER + 2, 2, 0);
  // A thread message belongs to no window. It arrives with a null hwnd and is found only by a peek
  // without a window filter.
  PostThreadMessageW(win::detail::CurrentThreadId(), WM_USER + 3, 3, 0);
  MSG m;
  // The filter passes over the older message for a. PM_NOREMOVE leaves b's message in place, so it
  // is still there for the last two peeks.
  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, UINT(WM_USER + 2));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  // Taking the third message out of turn does not disturb the rest, which still come in posting
  // order, a before b.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

// ---- timers ----

int CountTimers(HWND h, UINT_PTR id) {
  int n = 0;
  MSG m;
  // Removes each WM_TIMER of the window without dispatching it, but counts only those with the
  // given id. Timers with other ids lose their pending message too.
  while (PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE))
    n += m.wParam == id;
  return n;
}

TEST_F(WindowTest, TimerFollowsManualClockReplacesAndStops) {
  win::ManualClock& clock = UseManualClock();
  HWND h = Make();
  ASSERT_EQ(SetTimer(h, 7, 100, nullptr), 7u);
  EXPECT_EQ(CountTimers(h, 7), 0);
  // One millisecond short of the interval of 100. The next step reaches it exactly, and that is
  // enough to fire.
  clock.Advance(99);
  EXPECT_EQ(CountTimers(h, 7), 0);
  clock.Advance(1);
  EXPECT_EQ(CountTimers(h, 7), 1);
  // Three more periods pass in the 350 ms, but nobody reads the queue meanwhile, so a single
  // message stands for all of them.
  clock.Advance(350);
  EXPECT_EQ(CountTimers(h, 7), 1) << "WM_TIMER is coalesced: one pending per timer";

  ASSERT_EQ(SetTimer(h, 7, 500, nullptr), 7u);  // same window and id: replaces
  // The new interval counts from the second SetTimer. After 100 ms the old setting would have been
  // due, but this one waits for 100 + 400 = 500.
  clock.Advance(100);
  EXPECT_EQ(CountTimers(h, 7), 0);
  clock.Advance(400);
  EXPECT_EQ(CountTimers(h, 7), 1);

  EXPECT_TRUE(KillTimer(h, 7));
  clock.Advance(5000);
  EXPECT_EQ(CountTimers(h, 7), 0);
  // A second kill finds no timer and reports failure.
  EXPECT_FALSE(KillTimer(h, 7));
  DestroyWindow(h);
}

TEST_F(WindowTest, TimerIsLowerPriorityThanPostedMessages) {
  win::ManualClock& clock = UseManualClock();
  HWND h = Make();
  SetTimer(h, 1, 10, nullptr);
  // The timer is due before the message is posted, yet the posted one is still delivered first.
  clock.Advance(10);
  PostMessageW(h, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_USER));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  DestroyWindow(h);
}

TEST_F(WindowTest, TimerArrivesOnOwnersThread) {
  win::ManualClock& clock = UseManualClock();
  PumpThread t;
  ASSERT_NE(SetTimer(t.hwnd, 3, 50, nullptr), 0u);  // set from here, lands in the owner's queue
  clock.Advance(50);
  // The manual clock only makes the timer due. The other thread needs real time to wake and
  // dispatch, so this polls for up to 2000 sleeps of 1 ms.
  for (int i = 0; i < 2000 && g_log.Count(WM_TIMER) == 0; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(g_log.Count(WM_TIMER), 1);
  EXPECT_EQ(g_log.ThreadOf(WM_TIMER), t.tid);
}

std::atomic<int> g_timerCalls{0};
HWND g_timerHwnd = nullptr;
// Records the window it was given, which must be null for a thread timer. The count is atomic; the
// handle is not, so it relies on the callback running on the test's thread.
void CALLBACK OnTimer(HWND h, UINT msg, UINT_PTR id, DWORD) {
  g_timerHwnd = h;
  ++g_timerCalls;
}

TEST_F(WindowTest, ThreadTimerWithCallbackIsCalledByDispatch) {
  win::ManualClock& clock = UseManualClock();
  // Without a window the id passed in is not used. The platform picks one and returns it, so the
  // two calls yield two separate timers.
  UINT_PTR a = SetTimer(nullptr, 0, 20, OnTimer);
  UINT_PTR b = SetTimer(nullptr, 0, 20, OnTimer);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // Stopped before the clock moves, so that a is the only timer that can fire.
  KillTimer(nullptr, b);
  clock.Advance(20);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  EXPECT_EQ(m.wParam, a);
  DispatchMessageW(&m);
  EXPECT_EQ(g_timerCalls.load(), 1);
  EXPECT_EQ(g_timerHwnd, nullptr);
  // A posted WM_TIMER with an address that no timer holds is not called.
  PostThreadMessageW(win::detail::CurrentThreadId(), WM_TIMER, 9, reinterpret_cast<LPARAM>(&CountTimers));
  // The clock has not moved since the first firing, so this can only be the message posted by
  // hand. Its lParam is the address of a function that is no timer callback.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  KillTimer(nullptr, a);
  DispatchMessageW(&m);
  // Still 1: dispatching the posted message called neither OnTimer nor the address it carried.
  EXPECT_EQ(g_timerCalls.load(), 1);
}

TEST_F(WindowTest, TimerWithRealClockWakesGetMessageAtItsInterval) {
  HWND h = Make();
  auto start = std::chrono::steady_clock::now();
  SetTimer(h, 5, 100, nullptr);
  MSG m;
  // Nothing else wakes this thread, so GetMessageW itself has to work out when the timer is due
  // and sleep until then.
  ASSERT_GT(GetMessageW(&m, h, WM_TIMER, WM_TIMER), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Slightly under the interval of 100, which leaves room for rounding in the two clocks.
  EXPECT_GE(ms, 90);
  EXPECT_LE(ms, 400);  // generous: sanitizer builds are slow
  KillTimer(h, 5);
  DestroyWindow(h);
}

// ---- MsgWaitForMultipleObjects ----

class TestEvent : public win::detail::KernelObject {
 public:
  // Ignores the asking thread and never clears the flag, so once set, the event satisfies later
  // waits too.
  bool IsSignaled(DWORD) override { return set; }
  void Set() {
    {
      // The flag changes under the kernel lock. The inner block ends first, so KernelNotify is
      // called without that lock held.
      std::lock_guard lk(win::detail::KernelLock());
      set = true;
    }
    win::detail::KernelNotify();
  }
  bool set = false;
};

TEST_F(WindowTest, MsgWaitReturnsForObjectsInputAndTimeOut) {
  auto ev = std::make_shared<TestEvent>();
  HANDLE h = win::detail::InsertHandle(ev);
  // A time-out of 0 only polls. Neither the unset event nor the empty queue satisfies it.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  PostThreadMessageW(win::detail::CurrentThreadId(), WM_USER, 0, 0);
  // Input takes the index after the last handle. With one handle that is WAIT_OBJECT_0 + 1, while
  // the event itself would be WAIT_OBJECT_0.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  MSG m;
  // Taken out so that the queue is empty again before the next wait and when the test ends.
  PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
  std::thread setter([&] {
    // The pause lets the wait begin first, so the wait is normally woken and does not just find
    // the event already set. The result is the same either way.
    std::this_thread::sleep_for(20ms);
    ev->Set();
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 10000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  setter.join();
  // No object was inserted under this handle, so the wait fails at once instead of timing out.
  HANDLE bad = reinterpret_cast<HANDLE>(0x7FFF0000);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  win::detail::RemoveHandle(h);
}

TEST_F(WindowTest, MsgWaitServesSendsWhileWaitingForPostedMessages) {
  HWND mine = Make();
  DWORD me = win::detail::CurrentThreadId();
  LRESULT answer = 0;
  std::thread other([&] {
    // This send can finish only if the main thread serves it from inside its wait. The post that
    // ends the wait comes after it, so a wait that ignored sends would run into its time-out.
    answer = SendMessageW(mine, kDouble, 8, 0);
    PostThreadMessageW(me, WM_USER + 50, 0, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  other.join();
  // Read only after the join, because the other thread writes it. 16 is kDouble's answer to 8.
  EXPECT_EQ(answer, 16);
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 50, WM_USER + 50, PM_REMOVE)) << "the posted message it woke for";
  DestroyWindow(mine);
}

// ---- classes and windows ----

TEST_F(WindowTest, ClassRegistration) {
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = TestProc;
  wc.lpszClassName = L"vocoratestwindow";  // names compare without case
  SetLastError(0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASSEXW info{sizeof(info)};
  EXPECT_TRUE(GetClassInfoExW(nullptr, L"VocoraTestWindow", &info));
  EXPECT_EQ(info.lpfnWndProc, &TestProc);
  SetLastError(0);
  // An unknown class name makes no window and leaves its own error code.
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
  wc.lpszClassName = L"VocoraOther";
  EXPECT_NE(RegisterClassExW(&wc), 0);
  EXPECT_TRUE(UnregisterClassW(L"VocoraOther", nullptr));
  // The first call already removed the class, so the second finds nothing.
  EXPECT_FALSE(UnregisterClassW(L"VocoraOther", nullptr));
}

TEST_F(WindowTest, CreateAndDestroyMessagesInOrder) {
  HWND parent = Make();
  HWND child = Make(parent, WS_CHILD);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_TRUE(IsChild(parent, child));
  {
    std::lock_guard lk(g_log.lock);
    g_log.seen.clear();
  }
  std::thread([&] {
    // The last error belongs to the calling thread, so it has to be set and read inside the
    // lambda.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  }).join();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<UINT> order;
  for (UINT m : g_log.Messages())
    if (m == WM_DESTROY || m == WM_NCDESTROY)
      order.push_back(m);
  // Parent and child are both told with WM_DESTROY before either gets WM_NCDESTROY. The log stores
  // no window handles, so it shows the two phases but not which window came first.
  EXPECT_EQ(order, (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(parent));
}

TEST_F(WindowTest, CreateFailsWhenWmCreateReturnsMinusOne) {
  HWND h = CreateWindowExW(0, L"VocoraTestWindow", L"x", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           reinterpret_cast<void*>(1));
  EXPECT_EQ(h, nullptr);
  // A window refused in WM_CREATE is still torn down through its procedure, so anything tied to it
  // can be released in WM_NCDESTROY.
  EXPECT_GE(g_log.Count(WM_NCDESTROY), 1);
}

TEST_F(WindowTest, WmCloseThroughDefWindowProcDestroys) {
  HWND h = Make();
  // TestProc has no case for WM_CLOSE, so the default procedure gets it and destroys the window
  // before the send returns.
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, LongsPropsAndText) {
  HWND h = Make(nullptr, WS_POPUP, L"Title");
  // The setter returns the previous value, which is 0 in a new window.
  EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 1234);
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&TestProc));
  EXPECT_TRUE(DWORD(GetWindowLongW(h, GWL_STYLE)) & WS_POPUP);
  // Offset 8 is the second slot, using bytes 8 to 15.
  SetWindowLongPtrW(h, 8, 0x1122334455667788LL);
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 0x1122334455667788LL);
  SetLastError(0);
  // Eight bytes from offset 12 would end at 20. A stored 0 also reads as 0, so only the last error
  // tells a bad index from a valid value.
  EXPECT_EQ(GetWindowLongPtrW(h, 12), 0);  // past the 16 extra bytes
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));

  EXPECT_TRUE(SetPropW(h, L"Key", reinterpret_cast<HANDLE>(5)));
  EXPECT_EQ(GetPropW(h, L"Key"), reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(RemovePropW(h, L"Key"), reinterpret_cast<HANDLE>(5));
  EXPECT_EQ(GetPropW(h, L"Key"), nullptr);

  wchar_t buf[8];
  EXPECT_EQ(GetWindowTextLengthW(h), 5);
  // The size counts the terminating null, so 4 leaves room for three characters. The return value
  // gives the characters copied, not the full length of 5.
  EXPECT_EQ(GetWindowTextW(h, buf, 4), 3);
  EXPECT_STREQ(buf, L"Tit");
  EXPECT_TRUE(SetWindowTextW(h, L"New"));
  EXPECT_EQ(GetWindowTextW(h, buf, 8), 3);
  EXPECT_STREQ(buf, L"New");
  // The class name is cut in the same way: 8 places hold seven characters and the null.
  EXPECT_EQ(GetClassNameW(h, buf, 8), 7);
  EXPECT_STREQ(buf, L"VocoraT");

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(h, &pid), win::detail::CurrentThreadId());
  EXPECT_EQ(pid, DWORD(getpid()));
  DestroyWindow(h);
}

TEST_F(WindowTest, FindWindowLocal) {
  HWND top = Make(nullptr, WS_POPUP, L"Alpha");
  HWND msgOnly = CreateWindowExW(0, L"VocoraTestWindow", L"Hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
  ASSERT_NE(msgOnly, nullptr);
  // Both the class name and the title are compared without case.
  EXPECT_EQ(FindWindowW(L"vocoratestwindow", L"alpha"), top);
  EXPECT_EQ(FindWindowW(nullptr, L"Alpha"), top);
  EXPECT_EQ(FindWindowW(nullptr, L"Hidden"), nullptr) << "FindWindow does not see message-only windows";
  // Message-only windows are found only when HWND_MESSAGE is named as the parent.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"VocoraTestWindow", L"Hidden"), msgOnly);
  EXPECT_EQ(FindWindowW(L"VocoraTestWindow", L"Beta"), nullptr);
  DestroyWindow(top);
  EXPECT_EQ(FindWindowW(nullptr, L"Alpha"), nullptr);
  DestroyWindow(msgOnly);
}

// ---- geometry and state ----

struct PosCase {
  const char* name;
  UINT flags;
  // Expected window rectangle in screen coordinates, with right and bottom as edges and not as
  // sizes.
  RECT expect;
  bool visible;
};

TEST_F(WindowTest, SetWindowPosFlags) {
  // Each case makes the same call, position (5, 6) and size 50 by 30, on a hidden window at (10,
  // 20) of 100 by 50. Without flags the right edge is 5 + 50 = 55; with SWP_NOSIZE it is 5 + 100 =
  // 105; with SWP_NOMOVE it is 10 + 50 = 60.
  const PosCase cases[] = {
      {"move and size", 0, {5, 6, 55, 36}, false},
      {"no size", SWP_NOSIZE, {5, 6, 105, 56}, false},
      {"no move", SWP_NOMOVE, {10, 20, 60, 50}, false},
      {"neither", SWP_NOSIZE | SWP_NOMOVE, {10, 20, 110, 70}, false},
      {"show", SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW, {10, 20, 110, 70}, true},
      {"hide", SWP_HIDEWINDOW, {5, 6, 55, 36}, false},
      {"frame changed", SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED, {10, 20, 110, 70}, false},
      {"no activate", SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW, {5, 6, 55, 36}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = Make();
    ASSERT_TRUE(SetWindowPos(h, nullptr, 5, 6, 50, 30, c.flags));
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, c.expect.left);
    EXPECT_EQ(r.top, c.expect.top);
    EXPECT_EQ(r.right, c.expect.right);
    EXPECT_EQ(r.bottom, c.expect.bottom);
    EXPECT_EQ(bool(IsWindowVisible(h)), c.visible);
    RECT cr;
    GetClientRect(h, &cr);
    // The test windows have no border, so the client width equals the window width.
    EXPECT_EQ(cr.right, c.expect.right - c.expect.left);
    if (c.visible) {
      // Showing a window through SetWindowPos also activates it unless SWP_NOACTIVATE is given.
      EXPECT_EQ(GetForegroundWindow() == h, !(c.flags & SWP_NOACTIVATE));
    }
    DestroyWindow(h);
  }
}

TEST_F(WindowTest, SetWindowPosSendsGeometryMessages) {
  HWND h = Make();
  {
    std::lock_guard lk(g_log.lock);
    g_log.seen.clear();
  }
  // Position and size both differ from what Make gave the window, so one move and one size message
  // are due.
  SetWindowPos(h, nullptr, 1, 2, 3, 4, SWP_NOZORDER);
  EXPECT_EQ(g_log.Count(WM_WINDOWPOSCHANGING), 1);
  EXPECT_EQ(g_log.Count(WM_WINDOWPOSCHANGED), 1);
  EXPECT_EQ(g_log.Count(WM_MOVE), 1);
  EXPECT_EQ(g_log.Count(WM_SIZE), 1);
  SetWindowPos(h, nullptr, 1, 2, 3, 4, SWP_NOZORDER);  // unchanged: no WM_MOVE / WM_SIZE
  EXPECT_EQ(g_log.Count(WM_MOVE), 1);
  EXPECT_EQ(g_log.Count(WM_SIZE), 1);
  DestroyWindow(h);
}

TEST_F(WindowTest, ZOrderKeepsTopMostBandFirst) {
  HWND a = Make(), b = Make(), c = Make();
  // Newest on top: c, b, a.
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  // The four zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE. Only the place in the order
  // and the top-most style change.
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetTopWindow(nullptr), a);
  BringWindowToTop(b);
  EXPECT_EQ(GetTopWindow(nullptr), a) << "a non-top-most window stays below the top-most ones";
  // b rises above c but stops under the top-most band, giving a, b, c.
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // No next window means that b is now the lowest.
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
  for (HWND h : {a, b, c})
    DestroyWindow(h);
}

TEST_F(WindowTest, OwnedWindowsStayAboveTheirOwner) {
  HWND dialog = Make();
  HWND tip = Make(dialog);  // a pop-up made with a parent is owned by it
  // Ownership forms a chain: the box belongs to the tip, and the tip belongs to the dialog.
  HWND box = Make(tip);
  HWND other = Make();
  ASSERT_EQ(GetWindow(tip, GW_OWNER), dialog);
  EXPECT_EQ(GetTopWindow(nullptr), other);
  // The dialog brought to the front (as before a modal tip runs) takes its tip, and the tip's box, with it.
  BringWindowToTop(dialog);
  // Before the call the order was other, box, tip, dialog. It is now box, tip, dialog, other: the
  // owned windows moved along and kept their order.
  EXPECT_EQ(GetTopWindow(nullptr), box);
  EXPECT_EQ(GetWindow(box, GW_HWNDNEXT), tip);
  EXPECT_EQ(GetWindow(tip, GW_HWNDNEXT), dialog);
  EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), other);
  SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetTopWindow(nullptr), box);
  // A top-most owned window keeps its band.
  SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  BringWindowToTop(dialog);
  EXPECT_EQ(GetTopWindow(nullptr), tip);
  // Owned windows are listed before their owners, because destroying an owner destroys what it
  // owns and would leave stale handles for the later turns.
  for (HWND h : {box, tip, dialog, other})
    DestroyWindow(h);
}

TEST_F(WindowTest, ShowWindowStates) {
  HWND h = Make();
  // ShowWindow returns whether the window was visible before, not whether the call worked.
  // SW_SHOWNA shows it without making it the foreground window.
  EXPECT_FALSE(ShowWindow(h, SW_SHOWNA));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_NE(GetForegroundWindow(), h);
  EXPECT_TRUE(ShowWindow(h, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(h));
  EXPECT_TRUE(ShowWindow(h, SW_RESTORE));
  EXPECT_FALSE(IsIconic(h));
  RECT r;
  GetWindowRect(h, &r);
  // Minimising did not lose the normal rectangle, so the window returns to its edges at 10 and
  // 110.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 110);
  ShowWindow(h, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(h));
  GetWindowRect(h, &r);
  EXPECT_EQ(r.bottom, 1040) << "maximised to the work area";
  EXPECT_EQ(GetForegroundWindow(), h);
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(ShowWindow(h, SW_HIDE));
  // The window was hidden while maximised. Showing it as normal ends that state and brings back
  // the rectangle it had before.
  ShowWindow(h, SW_SHOWNORMAL);
  EXPECT_FALSE(IsZoomed(h));
  GetWindowRect(h, &r);
  EXPECT_EQ(r.top, 20);
  DestroyWindow(h);
}

TEST_F(WindowTest, ChildCoordinatesAndFamily) {
  HWND p = Make(nullptr, WS_POPUP, L"p", {100, 100, 300, 300});
  HWND c = Make(p, WS_CHILD | WS_VISIBLE, L"c", {10, 20, 60, 70});
  RECT r;
  GetWindowRect(c, &r);
  // The child lies at (10, 20) in its parent, whose client area starts at (100, 100), so on the
  // screen it is at (110, 120).
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 120);
  POINT pt{0, 0};
  ClientToScreen(c, &pt);
  EXPECT_EQ(pt.x, 110);
  ScreenToClient(p, &pt);
  // Going back through the parent takes off 100, which leaves the child's offset of 10.
  EXPECT_EQ(pt.x, 10);
  EXPECT_EQ(GetWindow(p, GW_CHILD), c);
  EXPECT_EQ(GetAncestor(c, GA_ROOT), p);
  HWND owned = Make(p, WS_POPUP);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), p);
  // For a pop-up, GetParent returns the owner.
  EXPECT_EQ(GetParent(owned), p);
  // The child has WS_VISIBLE, but it counts as visible only while its parent is shown, and the
  // search by point needs that.
  ShowWindow(p, SW_SHOWNA);
  EXPECT_EQ(WindowFromPoint(POINT{115, 125}), c);
  DestroyWindow(p);
  EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
}

// ---- monitors ----

TEST_F(WindowTest, TwoMonitorVirtualScreen) {
  win::SetVirtualScreen({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, L"\\\\.\\DISPLAY1"},
                         {{1920, 0, 3200, 1024}, {1920, 0, 3200, 984}, false, L"\\\\.\\DISPLAY2"}});
  // The point (2500, 1050) is on neither monitor: it is 26 below the second one's edge at 1024,
  // but more than 500 to the right of the first, so the second is nearest.
  struct {
    POINT pt;
    DWORD flags;
    int monitor;  // 0, 1, or -1 for none
  } cases[] = {
      {{100, 100}, MONITOR_DEFAULTTONULL, 0},   {{2000, 10}, MONITOR_DEFAULTTONULL, 1},
      {{5000, 10}, MONITOR_DEFAULTTONULL, -1},  {{5000, 10}, MONITOR_DEFAULTTONEAREST, 1},
      {{-50, 500}, MONITOR_DEFAULTTONEAREST, 0}, {{5000, 10}, MONITOR_DEFAULTTOPRIMARY, 0},
      {{2500, 1050}, MONITOR_DEFAULTTONEAREST, 1},
  };
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
  // Right edges are exclusive, so x = 1920 already belongs to the second monitor.
  HMONITOR second = MonitorFromPoint(POINT{1920, 0}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(primary, second);
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pt.x << "," << c.pt.y);
    HMONITOR want = c.monitor < 0 ? nullptr : c.monitor == 0 ? primary : second;
    EXPECT_EQ(MonitorFromPoint(c.pt, c.flags), want);
  }
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof(mi);
  ASSERT_TRUE(GetMonitorInfoW(second, reinterpret_cast<LPMONITORINFO>(&mi)));
  EXPECT_EQ(mi.rcWork.bottom, 984);
  EXPECT_EQ(mi.rcMonitor.left, 1920);
  EXPECT_EQ(mi.dwFlags, 0u);
  EXPECT_STREQ(mi.szDevice, L"\\\\.\\DISPLAY2");
  MONITORINFO small{};
  // 40 is the size of the structure without the device name. The call accepts it as well as the
  // extended size used above.
  small.cbSize = 40;
  ASSERT_TRUE(GetMonitorInfoW(primary, &small));
  EXPECT_EQ(small.rcWork.bottom, 1040);
  EXPECT_EQ(small.dwFlags, DWORD(MONITORINFOF_PRIMARY));
  // From 1800 to 1920 is 120 wide on the first monitor, and from 1920 to 2300 is 380 on the
  // second.
  RECT across{1800, 10, 2300, 200};  // more of it on the second monitor
  EXPECT_EQ(MonitorFromRect(&across, MONITOR_DEFAULTTONULL), second);
  HWND h = Make(nullptr, WS_POPUP, L"m", {2000, 100, 2100, 200});
  EXPECT_EQ(MonitorFromWindow(h, MONITOR_DEFAULTTONULL), second);
  DestroyWindow(h);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  // The virtual screen is the box around both monitors: 3200 wide, and as high as the taller one,
  // 1080.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  int count = 0;
  // The callback counts through the pointer in its last parameter and returns TRUE, since FALSE
  // would stop the enumeration at the first monitor.
  EnumDisplayMonitors(
      nullptr, nullptr, [](HMONITOR, HDC, LPRECT, LPARAM p) -> BOOL { return ++*reinterpret_cast<int*>(p), TRUE; },
      reinterpret_cast<LPARAM>(&count));
  EXPECT_EQ(count, 2);
  // An empty list brings back the default single monitor. The layout is shared by the whole
  // process, and other tests count on its work area ending at 1040.
  win::SetVirtualScreen({});
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 1040);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
}

TEST(VirtualScreen, NonClientMetricsTakeBothStructureSizesAndGiveAMenuFont) {
  for (UINT size : {kNonClientMetricsLegacySize, UINT(sizeof(NONCLIENTMETRICSW))}) {
    NONCLIENTMETRICSW m{};
    m.cbSize = size;
    // A marker in the last field. The short layout must leave the 77 alone, while the full one
    // overwrites it with 0.
    m.iPaddedBorderWidth = 77;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, size, &m, 0)) << size;
    EXPECT_EQ(size, m.cbSize);
    EXPECT_STREQ(L"Sans", m.lfMenuFont.lfFaceName);
    // A negative height asks for a character height; a positive one would mean the height of the
    // whole cell.
    EXPECT_LT(m.lfMenuFont.lfHeight, 0);
    EXPECT_EQ(size == kNonClientMetricsLegacySize ? 77 : 0, m.iPaddedBorderWidth) << "the short layout ends before it";
    HFONT font = CreateFontIndirectW(&m.lfMenuFont);
    EXPECT_NE(nullptr, font);
    DeleteObject(font);
  }
  NONCLIENTMETRICSW wrong{};
  // This matches neither accepted size, so the call is refused instead of filling a structure of
  // unknown length.
  wrong.cbSize = 440;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, &wrong, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace

namespace {

TEST(RegisteredWindowMessage, SameTextSameNumberOnEveryThreadAndNeverAClassAtom) {
  const UINT id = RegisterWindowMessageW(L"notify_thread_report");
  // Registered messages lie between 0xC000 and 0xFFFF, clear of WM_USER and the numbers counted up
  // from it.
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(L"NOTIFY_thread_report"), id) << "without case";
  UINT other = 0;
  // The number belongs to the text and not to the thread, so two threads can agree on a message by
  // name alone.
  std::thread([&] { other = RegisterWindowMessageW(L"notify_thread_report"); }).join();
  EXPECT_EQ(other, id);
  EXPECT_NE(RegisterWindowMessageW(L"another message"), id);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"RegisteredMessageNeighbour";
  const ATOM atom = RegisterClassExW(&wc);
  EXPECT_NE(atom, 0);
  // Class atoms and registered messages must not share a number, so the new atom is compared with
  // both texts registered so far.
  EXPECT_NE(UINT(atom), id);
  EXPECT_NE(UINT(atom), RegisterWindowMessageW(L"another message"));
  UnregisterClassW(L"RegisteredMessageNeighbour", nullptr);
  // An empty or null text gets no number; 0 is the failure value.
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

}  // namespace
