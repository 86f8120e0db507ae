// Event loops, cancellable calls and the lock wrappers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <testing/TestHome.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <orbSocket/IOLoop.h>

#include "OrbTestSupport.h"

using namespace orbsocket;
using orbtest::Logs;
using orbtest::LoopTest;
using orbtest::WaitUntil;

namespace {

// Holds the loop thread inside a call until opened.
struct Gate {
  // A promise can be set only once, so one Gate serves a single call: running Call() a second time
  // would throw.
  std::promise<void> entered;
  std::promise<void> open;
  // Initialised from open, which has to be declared above it because members are initialised in
  // declaration order.
  std::shared_future<void> opened = open.get_future().share();
  std::function<void()> Call() {
    // The returned function keeps a pointer to the gate, so the gate has to outlive the call on
    // the loop thread.
    return [this]() {
      entered.set_value();
      opened.wait();
    };
  }
};

// Notes which thread each half of a queued work ran on. The fields start at values the tests do
// not expect (workOnLoop true, afterOnLoop false, status 99), so a half that never ran cannot pass
// for a good one. They are atomic because the pool, the loop and the test thread all touch them.
class CountingWork : public IWorkCallback, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  void OnWork(void* user) override { workOnLoop = IOLoop::CurrentLoop() != nullptr; }
  void OnAfterWork(int status, void* user) override {
    afterStatus = status;
    afterOnLoop = IOLoop::CurrentLoop() != nullptr;
    // Set last: a test that sees done also sees the status and the thread flag stored before it.
    done = true;
  }
  std::atomic<bool> workOnLoop{true};
  std::atomic<bool> afterOnLoop{false};
  std::atomic<int> afterStatus{99};
  std::atomic<bool> done{false};
};

// Collects the user pointers in calling order. The vector has no lock, so a test may read it only
// after a SyncCall has returned.
class Callback : public IAsyncCallback, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  void OnAsyncCall(void* user) override { seen.push_back(user); }
  std::vector<void*> seen;
};

}  // namespace

// A loop that was never started answers each request with -1, Stop included, and has no libuv loop
// to hand out.
TEST(IOLoop, RefusesEverythingBeforeStart) {
  Logs::Install();
  IOLoop loop;
  RefPtr<CountingWork> work;
  work.Attach(new CountingWork());
  EXPECT_EQ(-1, loop.AsyncCall([]() {}));
  EXPECT_EQ(-1, loop.SyncCall([]() {}));
  EXPECT_EQ(-1, loop.DelayCall(10, []() {}));
  EXPECT_EQ(-1, loop.QueueWork(work, nullptr));
  EXPECT_EQ(-1, loop.Stop());
  EXPECT_EQ(nullptr, loop.Loop());
  SetLogCallback(nullptr);
}

TEST_F(LoopTest, StartStopAndStartAgain) {
  EXPECT_EQ(-1, m_loop.Start()) << "already started";
  EXPECT_NE(nullptr, m_loop.Loop());
  EXPECT_EQ(0, m_loop.Stop());
  EXPECT_EQ(nullptr, m_loop.Loop());
  EXPECT_EQ(-1, m_loop.AsyncCall([]() {}));
  ASSERT_EQ(0, m_loop.Start());
  std::atomic<bool> ran{false};
  EXPECT_EQ(0, m_loop.SyncCall([&]() { ran = true; }));
  EXPECT_TRUE(ran);
  // Three starts in all: the one in SetUp, the refused one and the restart. That makes one ret=-1
  // and two ret=0. TearDown's Stop comes after the counting, so one Stop is logged here.
  EXPECT_EQ(1, Logs::Count("Loop", "UvLoop.Start, ret=-1"));
  EXPECT_EQ(2, Logs::Count("Loop", "UvLoop.Start, ret=0"));
  EXPECT_EQ(1, Logs::Count("Loop", "UvLoop.Stop, ret=0"));
}

TEST_F(LoopTest, CallsRunInPostingOrderOnePerWakeUp) {
  std::mutex lock;
  std::vector<int> order;
  auto note = [&](int n) {
    std::lock_guard<std::mutex> g(lock);
    order.push_back(n);
  };
  // With the loop thread held in the gate, the calls below pile up in the queue, and their order
  // does not depend on how fast the loop is.
  Gate gate;
  ASSERT_EQ(0, m_loop.AsyncCall(gate.Call()));
  gate.entered.get_future().wait();
  // The first call posts a fourth from the loop thread: it is queued behind the others, never run inline.
  ASSERT_EQ(0, m_loop.AsyncCall([&]() {
    note(1);
    bool inlineRun = false;
    EXPECT_EQ(0, m_loop.AsyncCall([&]() { note(4); }));
    EXPECT_EQ(0, m_loop.SyncCall([&]() { inlineRun = true; }));
    EXPECT_TRUE(inlineRun) << "a SyncCall on the loop thread runs before it returns";
  }));
  ASSERT_EQ(0, m_loop.AsyncCall([&]() { note(2); }));
  ASSERT_EQ(0, m_loop.AsyncCall([&]() { note(3); }));
  ASSERT_EQ(0, m_loop.AsyncCall([&]() { note(5); }));
  gate.open.set_value();
  // The calls append on the loop thread, so the poll takes the same lock before it looks at the
  // size.
  ASSERT_TRUE(WaitUntil([&]() {
    std::lock_guard<std::mutex> g(lock);
    return order.size() == 5;
  }));
  // 5 is queued while the gate is still shut, but 4 is posted only once the first call runs. So 4
  // lands behind 2, 3 and 5.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 5, 4}), order);

  RefPtr<Callback> callback;
  callback.Attach(new Callback());
  int a = 0, b = 0;
  EXPECT_EQ(0, m_loop.AsyncCall(callback, &a));
  EXPECT_EQ(0, m_loop.SyncCall(callback, &b));
  // The SyncCall was posted after the AsyncCall, so its return means both have run and the vector
  // can be read without a lock.
  EXPECT_EQ((std::vector<void*>{&a, &b}), callback->seen);
  // A null callback and an empty function are turned down when posted and never reach the queue.
  EXPECT_EQ(-1, m_loop.AsyncCall(nullptr, nullptr));
  EXPECT_EQ(-1, m_loop.AsyncCall(std::function<void()>()));
}

TEST_F(LoopTest, DelayedCallsFallDueOnTheClock) {
  // The tick comes every 50 ms: moving the clock the same way, a 120 ms call runs at 150.
  std::atomic<int64_t> ranAt{-1};
  // The time is noted on the loop thread when the call runs; -1 stands for not yet run.
  ASSERT_EQ(0, m_loop.DelayCall(120, [&]() { ranAt = static_cast<int64_t>(Now()); }));
  for (uint64_t t = 50; t <= 200 && ranAt < 0; t += 50)
    At(t);
  // At 50 and 100 the call is not due; at 150 it runs and the loop above ends. The upper bound of
  // 170 therefore fails a call that came one step late, at 200.
  EXPECT_GE(ranAt.load(), 120);
  EXPECT_LE(ranAt.load(), 170);

  // Due strictly after its time, never at once, and the earliest first.
  std::mutex lock;
  std::vector<int> order;
  // Now() and At() both count from kStart, so base can be passed back to At() with an offset. The
  // three calls fall due at base + 30, base and base + 10.
  uint64_t base = Now();
  for (int delay : {30, 0, 10}) {
    ASSERT_EQ(0, m_loop.DelayCall(delay, [&, delay]() {
      std::lock_guard<std::mutex> g(lock);
      order.push_back(delay);
    }));
  }
  Tick();
  EXPECT_TRUE(order.empty()) << "DelayCall(0) waits for the clock to move past it";
  // The clock now stands exactly on the due time of the 10 ms call, which is not past it, so only
  // the 0 ms call runs.
  At(base + 10);
  EXPECT_EQ((std::vector<int>{0}), order);
  // 31 is past both remaining due times, 10 and 30, so one move of the clock runs both, the
  // earlier first.
  At(base + 31);
  EXPECT_EQ((std::vector<int>{0, 10, 30}), order);
}

TEST_F(LoopTest, StopOnTheLoopThreadIsRefused) {
  // Starts at 0, the code of a successful Stop, so only a real refusal turns it into -1.
  int result = 0;
  ASSERT_EQ(0, m_loop.SyncCall([&]() { result = m_loop.Stop(); }));
  EXPECT_EQ(-1, result);
  std::atomic<bool> ran{false};
  EXPECT_EQ(0, m_loop.SyncCall([&]() { ran = true; }));
  EXPECT_TRUE(ran) << "the loop keeps running";
}

TEST_F(LoopTest, StopDropsWhatIsPendingAndReleasesWaiters) {
  // The loop stays in the gate until Stop has begun, so nothing queued below gets a chance to run
  // first.
  Gate gate;
  ASSERT_EQ(0, m_loop.AsyncCall(gate.Call()));
  gate.entered.get_future().wait();
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(0, m_loop.AsyncCall([&]() { ++ran; }));
  ASSERT_EQ(0, m_loop.DelayCall(1000, [&]() { ++ran; }));
  RefPtr<CountingWork> work;
  work.Attach(new CountingWork());
  // Queued while the loop thread is held, the work is still pending at Stop, so OnAfterWork is
  // never called.
  ASSERT_EQ(0, m_loop.QueueWork(work, nullptr));
  // 1 is neither success nor refusal, so the check for -1 below proves that the waiter's call
  // really returned.
  std::atomic<int> syncResult{1};
  std::thread waiter([&]() { syncResult = m_loop.SyncCall([&]() { ++ran; }); });
  // Whether the waiter's call is queued before Stop begins or refused after, it comes back with -1.
  std::thread stopper([&]() { EXPECT_EQ(0, m_loop.Stop()); });
  // Probing for the stop queues a call of its own each time it is too early.
  int probes = 0;
  // AsyncCall turns to -1 once Stop has begun, and only then may the gate open; opened earlier,
  // the loop would run the queued calls. Each probe that comes too early is itself queued, so the
  // comma expression counts it and yields false to poll again.
  ASSERT_TRUE(WaitUntil([&]() { return m_loop.AsyncCall([]() {}) == -1 || (++probes, false); }));
  gate.open.set_value();
  stopper.join();
  waiter.join();
  EXPECT_EQ(0, ran.load());
  EXPECT_EQ(-1, syncResult.load()) << "a SyncCall caller waiting at Stop is released with -1";
  EXPECT_FALSE(work->done.load());
  const std::string queued = "IOLoopImpl::_AsyncStop, pending-async-call=";
  // The three counted calls and the probes are pending, plus the waiter's call if it got in before
  // Stop. With 2 probes the line says 5 or 6. The gate's call has already left the queue and is
  // not counted.
  EXPECT_EQ(1, Logs::Count("Loop", queued + std::to_string(3 + probes)) +
                   Logs::Count("Loop", queued + std::to_string(4 + probes)));
  EXPECT_EQ(1, Logs::Count("Loop", "IOLoopImpl::_AsyncStop, pending-delay-async-call=1"));
  EXPECT_EQ(1, Logs::Count("Loop", "IOLoopImpl::_AsyncStop, pending-work=1"));
  // AddRef gives the count with its own addition: 2 - 1 leaves the one reference held by the test.
  // The Release below takes the extra one back.
  EXPECT_EQ(1, work->AddRef() - 1) << "the dropped work released its callback";
  work->Release();
}

TEST_F(LoopTest, QueueWorkRunsOnThePoolThenOnTheLoop) {
  for (bool fromLoop : {false, true}) {
    RefPtr<CountingWork> work;
    work.Attach(new CountingWork());
    // Starts at 1 so that a SyncCall that never ran its function is not taken for success.
    int ret = 1;
    if (fromLoop)
      m_loop.SyncCall([&]() { ret = m_loop.QueueWork(work, nullptr); });
    else
      ret = m_loop.QueueWork(work, nullptr);
    ASSERT_EQ(0, ret);
    // done is stored last in OnAfterWork, so the flags and the status read below are final.
    ASSERT_TRUE(WaitUntil([&]() { return work->done.load(); })) << fromLoop;
    EXPECT_FALSE(work->workOnLoop.load());
    EXPECT_TRUE(work->afterOnLoop.load());
    EXPECT_EQ(0, work->afterStatus.load());
  }
  EXPECT_EQ(-1, m_loop.QueueWork(nullptr, nullptr));
}

TEST_F(LoopTest, EachLoopThreadKnowsItsLoop) {
  // On a thread without a loop CurrentLoop gives null, while GetLoop, checked at the end, falls
  // back to the default loop.
  EXPECT_EQ(nullptr, IOLoop::CurrentLoop());
  EXPECT_FALSE(m_loop.IsLoopThread());
  IOLoop second;
  ASSERT_EQ(0, second.Start());
  // Plain variables are enough: SyncCall returns only after the function has run, so the test
  // thread reads them afterwards.
  IOLoop* seenFirst = nullptr;
  IOLoop* seenSecond = nullptr;
  IOLoop* getLoop = nullptr;
  bool isLoopThread = false;
  m_loop.SyncCall([&]() {
    seenFirst = IOLoop::CurrentLoop();
    getLoop = IOLoop::GetLoop();
    isLoopThread = m_loop.IsLoopThread();
  });
  second.SyncCall([&]() { seenSecond = IOLoop::CurrentLoop(); });
  EXPECT_EQ(&m_loop, seenFirst);
  EXPECT_EQ(&m_loop, getLoop);
  EXPECT_TRUE(isLoopThread);
  EXPECT_EQ(&second, seenSecond);
  EXPECT_EQ(IOLoop::DefaultLoop(), IOLoop::GetLoop()) << "a thread without a loop gets the default one";
  EXPECT_EQ(0, second.Stop());
}

TEST(IOLoop, DefaultLoopIsStartedOnceFromEightThreads) {
  Logs::Install();
  // Lets go of all eight threads together, so that they race for the first use of the default
  // loop.
  std::latch start(8);
  // Each thread writes only its own slot, and the joins come before the reads, so no lock is
  // needed.
  std::vector<IOLoop*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i]() {
      start.arrive_and_wait();
      seen[i] = IOLoop::DefaultLoop();
    });
  for (std::thread& t : threads)
    t.join();
  ASSERT_NE(nullptr, seen[0]);
  EXPECT_EQ(1u, std::set<IOLoop*>(seen.begin(), seen.end()).size());
  // At most one, not exactly one: an earlier test of the same process may already have started the
  // default loop, and then no start is logged here.
  EXPECT_LE(Logs::Count("Loop", "UvLoop.Start"), 1);
  std::atomic<bool> ran{false};
  EXPECT_EQ(0, seen[0]->SyncCall([&]() { ran = true; }));
  EXPECT_TRUE(ran);
  SetLogCallback(nullptr);
}

TEST_F(LoopTest, AsyncCancelDropsQueuedCallsAndLogsEachCookie) {
  Gate gate;
  ASSERT_EQ(0, m_loop.AsyncCall(gate.Call()));
  gate.entered.get_future().wait();
  // The calls add 1, 10 or 100, so the sum tells which of them ran: 10 means only the one posted
  // after the cancel.
  std::atomic<int> ran{0};
  Async kept(&m_loop);
  ASSERT_EQ(0, kept.AsyncCall([&]() { ++ran; }));
  kept.Cancel();
  ASSERT_EQ(0, kept.AsyncCall([&]() { ran += 10; }));  // posted after the cancel: runs
  {
    // Destroyed at the end of the block while the gate still holds the loop, so both of its calls
    // are queued at that moment.
    Async dropped(&m_loop);
    ASSERT_EQ(0, dropped.AsyncCall([&]() { ran += 100; }));
    ASSERT_EQ(0, dropped.AsyncCall([&]() { ran += 100; }));
  }
  gate.open.set_value();
  // Queued behind all the calls above, so when it returns each of them has either run or been
  // dropped.
  ASSERT_EQ(0, m_loop.SyncCall([]() {}));
  EXPECT_EQ(10, ran.load());
  // Each Async numbers its calls from 1: the first call of kept and the first of dropped both log
  // cookie 1. Cookie 2 is logged by dropped alone, since the second call of kept ran.
  EXPECT_EQ(2, Logs::Count("async", "AsyncImpl::_AsyncCallback, AsyncCall Canceled, Cookie=1."));
  EXPECT_EQ(1, Logs::Count("async", "AsyncImpl::_AsyncCallback, AsyncCall Canceled, Cookie=2."));
  EXPECT_EQ(-1, kept.AsyncCall(std::function<void()>()));
}

TEST(Async, FailsWithTheLoopsCodeWhenTheLoopIsNotRunning) {
  Logs::Install();
  IOLoop stopped;
  Async async(&stopped);
  EXPECT_EQ(-1, async.AsyncCall([]() {}));
  EXPECT_EQ(1, Logs::Count("async", "AsyncCall, AsyncCallSafe fail, ret=-1"));
  SetLogCallback(nullptr);
}

TEST(Locks, WrapLibuvPrimitives) {
  Semaphore sem;
  Mutex mutex;
  Rwlock rw;
  // A plain int: the thread adds to it once under the mutex and once under the write lock, and the
  // test reads it after the join.
  int shared = 0;
  std::thread t([&]() {
    {
      AutoMutexLock lock(mutex);
      ++shared;
    }
    rw.WLock();
    ++shared;
    rw.WUnlock();
    sem.Post();
  });
  sem.Wait();
  t.join();
  rw.RLock();
  EXPECT_EQ(2, shared);
  rw.RUnlock();
}

namespace {
// The log callback is a plain function without a user argument, so the path of the report has to
// be a global.
const char* g_exitReport = nullptr;
void ReportAtExit(LOG_LEVEL, const char* tag, const char* text) {
  // Appends and closes for each line, so earlier lines are kept and each one is written out before
  // the process ends.
  if (FILE* f = fopen(g_exitReport, "a")) {
    fprintf(f, "%s %s\n", tag, text);
    fclose(f);
  }
}
}  // namespace

// The default loop must not run beneath the process's statics while they are destroyed.
TEST(IOLoop, DefaultLoopExitPeer) {
  g_exitReport = getenv("ORBSOCKET_EXIT_PEER");
  if (!g_exitReport)
    GTEST_SKIP() << "runs only as the peer of DefaultLoopIsStoppedAtExit";
  // Left installed on purpose: the lines that matter are logged after the test body, while the
  // process exits.
  SetLogCallback(&ReportAtExit);
  IOLoop* loop = IOLoop::DefaultLoop();
  ASSERT_NE(nullptr, loop);
  // Due long after the process ends, so exactly one delayed call is still pending when the loop is
  // stopped.
  EXPECT_EQ(0, loop->DelayCall(100000, []() {}));
}

TEST(IOLoop, DefaultLoopIsStoppedAtExit) {
  const std::string report = vocora::testing::MakeTempDir("exit") + "/report";
  // The variable both switches the peer case on and tells it where to write its report.
  setenv("ORBSOCKET_EXIT_PEER", report.c_str(), 1);
  const int code = vocora::testing::RunOwnCase("IOLoop.DefaultLoopExitPeer");
  unsetenv("ORBSOCKET_EXIT_PEER");
  EXPECT_EQ(0, code);
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exit code alone would not show that the loop was stopped; these two lines, written during
  // the peer's exit, do.
  EXPECT_NE(std::string::npos, text.find("Loop IOLoopImpl::_AsyncStop, pending-delay-async-call=1")) << text;
  EXPECT_NE(std::string::npos, text.find("Loop UvLoop.Stop, ret=0")) << text;
}
