// Timers and work items.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <orbSocket/Timer.h>
#include <orbSocket/Work.h>

#include "OrbTestSupport.h"

using namespace orbsocket;
using orbtest::Logs;
using orbtest::LoopTest;
using orbtest::WaitUntil;

using TimerTest = LoopTest;
using WorkTest = LoopTest;

// Arms timers and queues work functions on a loop whose clock the tests move by hand with At, then
// compares callback counts, order and log lines. A timer arming carries an id, and a delayed call
// that comes back with an old id is logged and dropped, which is how re-arming and destruction are
// observed. The work tests hold pool threads inside gated functions until a chosen moment, so that
// an overlap or a cancellation happens at a known point. Results that cross threads are awaited
// with WaitUntil before they are checked.
TEST_F(TimerTest, ReArmingSilencesTheEarlierFiring) {
  Timer timer(&m_loop);
  std::atomic<int> f{0}, g{0};
  ASSERT_EQ(0, timer.SetTimeout(100, 0, [&]() { ++f; }));
  ASSERT_EQ(0, timer.SetTimeout(100, 0, [&]() { ++g; }));
  EXPECT_TRUE(timer.IsRunning());
  At(101);
  EXPECT_EQ(0, f.load());
  EXPECT_EQ(1, g.load());
  EXPECT_FALSE(timer.IsRunning());
  // The first delayed call still reaches the loop at 101. It carries id 1 while the second arming
  // has made 2 current, so it is logged instead of run.
  EXPECT_EQ(1, Logs::Count("timer", "_OnTimeout, Canceled, id-old=1, id-new=2"));
  auto lines = Logs::All();
  for (const auto& line : lines)
    if (line.text.find("_OnTimeout, Canceled") != std::string::npos) {
      EXPECT_EQ(LOG_LEVEL_DEBUG, line.level);
    }
}

TEST_F(TimerTest, RepeatFiresOnTheScheduleUntilCancelled) {
  Timer timer(&m_loop);
  std::mutex lock;
  std::vector<uint64_t> fired;
  ASSERT_EQ(0, timer.SetTimeout(100, 200, [&]() {
    std::lock_guard<std::mutex> g(lock);
    fired.push_back(Now());
  }));
  // Each repeat counts from the firing before it: 101 + 200 is due after 301, 302 + 200 after 502.
  for (uint64_t t : {99, 101, 300, 302, 501, 503})
    At(t);
  EXPECT_EQ((std::vector<uint64_t>{101, 302, 503}), fired);
  EXPECT_TRUE(timer.IsRunning());
  timer.Cancel();
  EXPECT_FALSE(timer.IsRunning());
  // Without the cancel the next firing would be due after 503 + 200 = 703, so 1000 would show it.
  At(1000);
  EXPECT_EQ(3u, fired.size());
}

TEST_F(TimerTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Timer&, std::atomic<int>&)> arm;
    int runs;
    bool running;
  };
  const Case cases[] = {
      {"delay 0 runs once on the next tick", [](Timer& t, std::atomic<int>& n) { t.SetTimeout(0, 0, [&n]() { ++n; }); },
       1, false},
      {"cancel before the firing",
       [](Timer& t, std::atomic<int>& n) {
         t.SetTimeout(50, 0, [&n]() { ++n; });
         t.Cancel();
       },
       0, false},
      {"an empty function leaves the arming in place",
       [](Timer& t, std::atomic<int>& n) {
         t.SetTimeout(50, 0, [&n]() { ++n; });
         // A refused arming must not disturb the one before it: the 50 ms firing still brings the
         // count to 1.
         EXPECT_EQ(-1, t.SetTimeout(10, 0, nullptr));
         EXPECT_TRUE(t.IsRunning());
       },
       1, false},
      {"a repeating callback that cancels stops the repetition",
       [](Timer& t, std::atomic<int>& n) {
         t.SetTimeout(10, 10, [&n, &t]() {
           ++n;
           // Cancels from inside the timer's own callback, before the next repetition is due.
           t.Cancel();
         });
       },
       1, false},
  };
  uint64_t base = 0;
  // The clock runs on between cases: the second case arms at 1500 and is checked at 2000 and 2500.
  // The second At gives a wrongly surviving repetition a chance to show.
  for (const Case& c : cases) {
    Timer timer(&m_loop);
    std::atomic<int> runs{0};
    c.arm(timer, runs);
    base += 1000;
    At(base);
    At(base + 500);
    EXPECT_EQ(c.runs, runs.load()) << c.name;
    EXPECT_EQ(c.running, timer.IsRunning()) << c.name;
  }
}

TEST_F(TimerTest, FailedArmingDoesNotClaimToRun) {
  // This loop is never started, so the delayed call cannot be posted and SetTimeout has to undo
  // its claim to be running.
  IOLoop stopped;
  Timer timer(&stopped);
  EXPECT_EQ(-1, timer.SetTimeout(10, 0, []() {}));
  EXPECT_FALSE(timer.IsRunning()) << "nothing will fire";
  EXPECT_EQ(1, Logs::Count("timer", "SetTimeout, DelayCallSafe fail, ret=-1."));
}

TEST_F(TimerTest, DestroyedTimerFiringDoesNothing) {
  std::atomic<int> runs{0};
  {
    Timer timer(&m_loop);
    timer.SetTimeout(10, 0, [&]() { ++runs; });
  }
  At(100);
  EXPECT_EQ(0, runs.load());
  // The delayed call outlives the timer and still arrives. It finds id 0 in place of its own id 1
  // and leaves the function alone.
  EXPECT_EQ(1, Logs::Count("timer", "_OnTimeout, Canceled, id-old=1, id-new=0"));
}

namespace {

// Work functions that wait until the test lets them go, so overlaps and cancellations are exact.
struct Turnstile {
  std::mutex lock;
  std::condition_variable cv;
  // A threshold, not a count: item n may leave once this is at least n, so Release(3) frees items
  // 1 to 3.
  int released = 0;
  int running = 0;
  // The highest number of items inside at the same time: 1 proves strict sequence, 2 proves
  // overlap.
  int maxRunning = 0;
  std::vector<int> started;
  // The returned function keeps a pointer to this object, so the Turnstile must outlive every item
  // queued from it.
  std::function<void()> Item(int n) {
    return [this, n]() {
      std::unique_lock<std::mutex> l(lock);
      started.push_back(n);
      maxRunning = std::max(maxRunning, ++running);
      // Waiting gives up the lock, so other items can enter and be counted while this one is held.
      cv.wait(l, [&]() { return released >= n; });
      --running;
    };
  }
  void Release(int n) {
    std::lock_guard<std::mutex> l(lock);
    released = n;
    // Items wait for different numbers, so all of them must wake and test their own.
    cv.notify_all();
  }
  size_t Started() {
    std::lock_guard<std::mutex> l(lock);
    return started.size();
  }
};

}  // namespace

TEST_F(WorkTest, SequenceWorkRunsOneAtATimeInOrder) {
  SequenceWork sequence(&m_loop);
  Turnstile gate;
  std::mutex lock;
  std::vector<int> after;
  for (int n = 1; n <= 3; ++n)
    ASSERT_EQ(0, sequence.QueueWork(gate.Item(n), [&, n](int status) {
      EXPECT_EQ(0, status);
      EXPECT_TRUE(m_loop.IsLoopThread());
      std::lock_guard<std::mutex> l(lock);
      after.push_back(n);
    }));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(WaitUntil([&]() { return gate.Started() == static_cast<size_t>(n); }));
    gate.Release(n);
  }
  // The completion callbacks come on the loop after the work functions end, so releasing the last
  // item is not enough to wait for.
  ASSERT_TRUE(WaitUntil([&]() {
    std::lock_guard<std::mutex> l(lock);
    return after.size() == 3;
  }));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), after);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), gate.started);
  EXPECT_EQ(1, gate.maxRunning) << "work functions never overlap";
  EXPECT_EQ(-1, sequence.QueueWork([]() {}, nullptr));
  EXPECT_EQ(-1, sequence.QueueWork(nullptr, [](int) {}));
}

TEST_F(WorkTest, SequenceCancelDuringTheFirstItem) {
  SequenceWork sequence(&m_loop);
  Turnstile gate;
  std::atomic<int> afterCalls{0};
  for (int n = 1; n <= 3; ++n)
    ASSERT_EQ(0, sequence.QueueWork(gate.Item(n), [&](int) { ++afterCalls; }));
  ASSERT_TRUE(WaitUntil([&]() { return gate.Started() == 1; }));
  sequence.Cancel();
  // Opens the gate for all three, so items 2 and 3 would run through and be counted if Cancel had
  // left them queued.
  gate.Release(3);
  ASSERT_TRUE(WaitUntil([&]() { return Logs::Count("work", "SequenceWorkImpl::_OnAfterWork, canceled") == 1; }));
  // An empty round trip through the loop lets the callback that wrote the log line finish before
  // the counters are read.
  m_loop.SyncCall([]() {});
  EXPECT_EQ(1, Logs::Count("work", "SequenceWorkImpl::_OnAfterWork, canceled, cookie=1, pending=0"));
  EXPECT_EQ(0, afterCalls.load());
  EXPECT_EQ(1u, gate.Started()) << "items 2 and 3 never run";

  std::atomic<int> later{0};
  ASSERT_EQ(0, sequence.QueueWork([]() {}, [&](int) { ++later; }));
  EXPECT_TRUE(WaitUntil([&]() { return later == 1; })) << "items queued after Cancel run";
}

TEST_F(WorkTest, ParallelWorkAndCancel) {
  Work work(&m_loop);
  Turnstile gate;
  std::atomic<int> afterCalls{0};
  // Two items at once prove they may overlap.
  ASSERT_EQ(0, work.QueueWork(gate.Item(1), [&](int status) { afterCalls += status == 0 ? 1 : 100; }));
  // Both items wait for number 1. A failed status would add 100, so a sum of 2 means two
  // successful completions.
  ASSERT_EQ(0, work.QueueWork(gate.Item(1), [&](int status) { afterCalls += status == 0 ? 1 : 100; }));
  ASSERT_TRUE(WaitUntil([&]() { return gate.Started() == 2; }));
  gate.Release(1);
  ASSERT_TRUE(WaitUntil([&]() { return afterCalls == 2; }));
  EXPECT_EQ(2, gate.maxRunning);

  // Cancelled right after queuing, behind a held pool thread so the work cannot have started.
  Work blocker(&m_loop);
  Turnstile hold;
  const int kHeld = 8;  // more than libuv's four pool threads would need; only the first ones start
  std::atomic<int> heldDone{0};
  for (int i = 0; i < kHeld; ++i)
    ASSERT_EQ(0, blocker.QueueWork(hold.Item(1), [&](int) { ++heldDone; }));
  std::atomic<bool> workRan{false};
  // The third item of this Work, hence cookie 3 in the log; the blocker's eight items do not
  // advance that number. A completion callback that ran despite the cancel would add 1000.
  ASSERT_EQ(0, work.QueueWork([&]() { workRan = true; }, [&](int) { afterCalls += 1000; }));
  work.Cancel();
  hold.Release(1);
  ASSERT_TRUE(WaitUntil([&]() { return Logs::Count("work", "WorkImpl::_OnAfterWork, Canceled, cookie=3") == 1; }));
  EXPECT_FALSE(workRan.load());
  EXPECT_EQ(1, Logs::Count("work", "WorkImpl::_OnWork, canceled, cookie=3"));
  EXPECT_EQ(2, afterCalls.load());
  EXPECT_EQ(-1, work.QueueWork([]() {}, nullptr));
  // The held items refer to hold and heldDone, so they must finish before these locals go away.
  ASSERT_TRUE(WaitUntil([&]() { return heldDone == kHeld; }));
}
