// NVTimer on the fake clock: intervals, time-outs, replacing, erasing (inside ticks too), idle and asynchronous
// callbacks; and asynchronous callbacks from other threads on the real clock, waking the logic thread's wait.
#include <gtest/gtest.h>

#include <Common/Boot.h>
#include <Common/NVObject.h>
#include <Common/NVTimer.h>
#include <win/clock.h>
#include <win/thread.h>
#include <win/window.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// One callback call: whose recorder, which id and the clock's time in milliseconds. The defaulted
// equality lets a test compare whole logs, so order, ids and times are checked together.
struct Fired {
  std::string who;
  UINT id;
  uint64_t at;
  bool operator==(const Fired&) const = default;
};

// One object stands in for the three callback kinds, so tests that mix them tell the calls apart
// by id, not by method. The log is borrowed and must outlive the recorder.
class Recorder : public Util::Com::TObject<INVTimerCallback, INVIdleCallback, INVAsyncCallback> {
 public:
  Recorder(std::string name, std::vector<Fired>* log) : name_(std::move(name)), log_(log) {}
  STDMETHODIMP OnTimer(UINT id) override { return Note(id); }
  STDMETHODIMP OnIdle(UINT id) override { return Note(id); }
  STDMETHODIMP OnAsync(UINT id) override { return Note(id); }
  std::function<void(UINT)> then;  // runs after the note

 private:
  HRESULT Note(UINT id) {
    // Logged before the hook runs, so the entry is there even if the hook erases or re-arms this
    // very timer.
    log_->push_back(Fired{name_, id, win::NowMs()});
    if (then)
      then(id);
    return S_OK;
  }
  std::string name_;
  std::vector<Fired>* log_;
};

void Pump() {
  MSG m;
  // Returns once the queue is empty and never waits; messages posted by a handler during the loop
  // are served too.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
}

class CommonTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &win::InstallManualClock(1000);
    Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
    a_ = new Recorder("a", &log_);
    b_ = new Recorder("b", &log_);
  }
  void TearDown() override {
    // The service goes first: it gives up the references it still holds, so the two releases below
    // are the last ones, while the log is still alive.
    Util::Misc::OnExitWinMain();
    a_->Release();
    b_->Release();
    win::SetClock(nullptr);
  }
  // Moves the fake clock in steps of 1 ms, serving the thread's queue after each, as a running loop would.
  void Advance(uint64_t ms) {
    // One jump of the whole span would stamp each call with the end time; 1 ms steps let a 100 ms
    // interval show at 100, 200 and 300.
    for (uint64_t i = 0; i < ms; ++i) {
      clock_->Advance(1);
      Pump();
    }
  }
  std::vector<Fired> Take() {
    auto out = log_;
    log_.clear();
    return out;
  }

  win::ManualClock* clock_ = nullptr;
  std::vector<Fired> log_;
  Recorder* a_ = nullptr;
  Recorder* b_ = nullptr;
};

TEST_F(CommonTimer, TimerTable) {
  struct Case {
    const char* what;
    std::function<void(Recorder*, Recorder*)> set;
    uint64_t run;
    std::vector<Fired> want;  // times relative to the start (1000)
  };
  const Case cases[] = {
      {"interval repeats",
       [](Recorder* a, Recorder*) { NVTimer::SetInterval(100, a, 7); },
       350,
       {{"a", 7, 100}, {"a", 7, 200}, {"a", 7, 300}}},
      {"timeout runs once", [](Recorder* a, Recorder*) { NVTimer::SetTimeout(50, a, 3); }, 300, {{"a", 3, 50}}},
      {"same callback and id replaces",
       [](Recorder* a, Recorder*) {
         // The time-out takes over the key (a, 1), so the interval's ticks at 100 and 200 never
         // come and one call at 250 is left.
         NVTimer::SetInterval(100, a, 1);
         NVTimer::SetTimeout(250, a, 1);
       },
       600,
       {{"a", 1, 250}}},
      {"ids and callbacks are separate keys",
       [](Recorder* a, Recorder* b) {
         NVTimer::SetTimeout(30, a, 1);
         NVTimer::SetTimeout(20, a, 2);
         NVTimer::SetTimeout(30, b, 1);
       },
       100,
       {{"a", 2, 20}, {"a", 1, 30}, {"b", 1, 30}}},
      {"a short time-out waits for the platform's shortest tick",
       [](Recorder* a, Recorder*) { NVTimer::SetTimeout(5, a, 9); },
       50,
       {{"a", 9, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock runs on from case to case (the second starts at 1350), so times are compared
    // relative to each case's start.
    uint64_t start = win::NowMs();
    c.set(a_, b_);
    Advance(c.run);
    std::vector<Fired> got = Take();
    for (Fired& f : got)
      f.at -= start;
    EXPECT_EQ(c.want, got);
    // Id 0 erases whatever the recorder still has set; otherwise the repeating interval of the
    // first case would tick on in the next.
    NVTimer::EraseTimerCallback(a_, 0);
    NVTimer::EraseTimerCallback(b_, 0);
  }
}

TEST_F(CommonTimer, EraseWithIdZeroReturnsTheCountThenZero) {
  ASSERT_TRUE(NVTimer::SetInterval(100, a_, 1));
  ASSERT_TRUE(NVTimer::SetTimeout(100, a_, 2));
  // As a key, id 0 is an ordinary id, but to the erase it means every id: after (a, 2) is gone, it
  // removes (a, 1) and (a, 0) and returns 2.
  ASSERT_TRUE(NVTimer::SetInterval(100, a_, 0));
  ASSERT_TRUE(NVTimer::SetInterval(100, b_, 1));
  EXPECT_EQ(1, NVTimer::EraseTimerCallback(a_, 2));
  EXPECT_EQ(0, NVTimer::EraseTimerCallback(a_, 2));
  EXPECT_EQ(2, NVTimer::EraseTimerCallback(a_, 0));
  EXPECT_EQ(0, NVTimer::EraseTimerCallback(a_, 0));
  Advance(150);
  EXPECT_EQ((std::vector<Fired>{{"b", 1, 1100}}), Take());
}

TEST_F(CommonTimer, ErasingInsideATick) {
  // Both are due in the same tick; a runs first and erases b, then itself: b never runs and a stops.
  NVTimer::SetInterval(40, a_, 1);
  NVTimer::SetInterval(40, b_, 1);
  a_->then = [this](UINT) {
    // Both erases count 1: b is still set though due in this tick, and a's interval stays
    // registered while its callback runs.
    EXPECT_EQ(1, NVTimer::EraseTimerCallback(b_, 1));
    EXPECT_EQ(1, NVTimer::EraseTimerCallback(a_, 1));
  };
  Advance(200);
  EXPECT_EQ((std::vector<Fired>{{"a", 1, 1040}}), Take());
}

TEST_F(CommonTimer, ATimeoutSetFromItsOwnTickWaitsForALaterTick) {
  // The animated image re-arms its one-shot timer first thing in every tick.
  a_->then = [this](UINT id) { NVTimer::SetTimeout(0, a_, id); };
  NVTimer::SetTimeout(20, a_, 1);
  Advance(55);
  EXPECT_EQ((std::vector<Fired>{{"a", 1, 1020}, {"a", 1, 1030}, {"a", 1, 1040}, {"a", 1, 1050}}), Take());
}

class Tracked : public Recorder {
 public:
  Tracked(std::vector<Fired>* log, bool* gone) : Recorder("c", log), gone_(gone) {}
  ~Tracked() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST_F(CommonTimer, CallbacksAreHeldWhileSetAndLetGoAfterTheirLastRun) {
  bool gone = false;
  auto* c = new Tracked(&log_, &gone);
  NVTimer::SetTimeout(10, c, 1);
  c->Release();  // ours: the service still holds it
  EXPECT_FALSE(gone);
  Advance(10);
  EXPECT_EQ((std::vector<Fired>{{"c", 1, 1010}}), Take());
  EXPECT_TRUE(gone);

  gone = false;
  c = new Tracked(&log_, &gone);
  NVTimer::SetInterval(10, c, 1);
  NVTimer::SetIdleCallback(c, 1);
  c->Release();
  EXPECT_EQ(1, NVTimer::EraseTimerCallback(c, 0));
  EXPECT_FALSE(gone);  // the idle entry holds it yet
  // Drops the idle entry without running it. TearDown calls this again, so a second call must do
  // no harm.
  Util::Misc::OnExitWinMain();
  EXPECT_TRUE(gone);
}

TEST_F(CommonTimer, IdleCallbacksRunOnceAtNotifyIdleOrWhenTheQueueRunsDry) {
  ASSERT_TRUE(NVTimer::SetIdleCallback(a_, 4));
  ASSERT_TRUE(NVTimer::SetIdleCallback(a_, 4));  // one entry per key
  ASSERT_TRUE(NVTimer::SetIdleCallback(b_, 5));
  // Runs the entries at once, in the order set and without the clock moving, hence both times of
  // 1000.
  NVTimer::NotifyIdle();
  EXPECT_EQ((std::vector<Fired>{{"a", 4, 1000}, {"b", 5, 1000}}), Take());
  NVTimer::NotifyIdle();
  EXPECT_TRUE(Take().empty());

  NVTimer::SetIdleCallback(a_, 4);
  NVTimer::SetIdleCallback(b_, 5);
  EXPECT_EQ(1, NVTimer::EraseIdleCallback(b_, 0));
  Advance(10);  // the service's own tick, after the posted messages
  EXPECT_EQ((std::vector<Fired>{{"a", 4, 1010}}), Take());
}

TEST_F(CommonTimer, AsyncCallbacksRunOnceInOrderUnlessErased) {
  std::vector<int> calls;
  auto fn = [](void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(1); };
  ASSERT_TRUE(NVTimer::SetAsyncCallback(a_, 1));
  ASSERT_TRUE(NVTimer::SetAsyncCallback(a_, 1));  // still pending: one call
  ASSERT_TRUE(NVTimer::SetAsyncCallback(b_, 2));
  ASSERT_TRUE(NVTimer::SetAsyncCallback(a_, 3));
  ASSERT_TRUE(NVTimer::SetAsyncCallback(fn, &calls));
  ASSERT_TRUE(NVTimer::SetAsyncCallback(fn, &calls));  // the function form queues every call
  EXPECT_EQ(1, NVTimer::EraseAsyncCallback(b_, 0));
  EXPECT_TRUE(Take().empty());  // nothing runs inside the call that sets it
  // No clock step is needed: the posted call is enough, so the times stay at 1000. The erased b is
  // missing and the doubled (a, 1) runs once.
  Pump();
  EXPECT_EQ((std::vector<Fired>{{"a", 1, 1000}, {"a", 3, 1000}}), Take());
  EXPECT_EQ(2u, calls.size());
  Pump();
  EXPECT_TRUE(Take().empty());
}

TEST_F(CommonTimer, WithoutALogicThreadNothingIsSet) {
  Util::Misc::OnExitWinMain();
  Util::Misc::SetMainAndLogicThreadId(0, 0);
  EXPECT_FALSE(NVTimer::SetInterval(10, a_, 1));
  EXPECT_FALSE(NVTimer::SetAsyncCallback(a_, 1));
  EXPECT_FALSE(NVTimer::SetTimeout(10, nullptr, 1));
  EXPECT_EQ(0, NVTimer::EraseTimerCallback(nullptr, 0));
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
}

TEST_F(CommonTimer, ClearDeadQueueDropsEverythingUnrun) {
  NVTimer::SetInterval(10, a_, 1);
  NVTimer::SetIdleCallback(a_, 2);
  NVTimer::SetAsyncCallback(a_, 3);
  Util::Misc::ClearDeadQueue();
  // Long enough for three ticks of the interval; with NotifyIdle after it, any of the three kinds
  // left over would show in the log.
  Advance(30);
  NVTimer::NotifyIdle();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(0, NVTimer::EraseTimerCallback(a_, 0));
}

// The real clock: the logic thread sleeps in its message wait until another thread's call wakes it.
class CommonTimerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetClock(nullptr);
    Util::Misc::SetMainAndLogicThreadId(logic_, 0);
    r_ = new Recorder("r", &log_);
    r_->then = [this](UINT) { ranOn_.store(GetCurrentThreadId()); };
  }
  void TearDown() override {
    Util::Misc::OnExitWinMain();
    r_->Release();
  }
  // No polling: each wait returns because a post or the platform timer woke it.
  void ServeUntil(const std::function<bool()>& done) {
    while (!done()) {
      // With no handles, WAIT_OBJECT_0 means that input is in the queue. The limit of 10 s turns a
      // missed wake-up into a failure instead of a hang.
      ASSERT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT));
      Pump();
    }
  }

  const DWORD logic_ = GetCurrentThreadId();
  std::vector<Fired> log_;
  Recorder* r_ = nullptr;
  std::atomic<DWORD> ranOn_{0};
};

TEST_F(CommonTimerThreads, AsyncFromAnotherThreadRunsOnceOnTheLogicThread) {
  std::atomic<int> functionRuns{0};
  std::thread other([&] {
    EXPECT_TRUE(NVTimer::SetAsyncCallback(r_, 11));
    EXPECT_TRUE(NVTimer::SetAsyncCallback([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &functionRuns));
  });
  // Waits for the function only; the Pump after the join serves whatever is still queued,
  // including a wrong second run.
  ServeUntil([&] { return functionRuns.load() > 0; });
  other.join();
  Pump();
  EXPECT_EQ(logic_, ranOn_.load());
  EXPECT_EQ(1, functionRuns.load());
  ASSERT_EQ(1u, log_.size());
  EXPECT_EQ(11u, log_[0].id);
}

TEST_F(CommonTimerThreads, TimersSetFromAnotherThreadTickOnTheLogicThread) {
  std::thread other([&] { EXPECT_TRUE(NVTimer::SetTimeout(20, r_, 5)); });
  other.join();
  ServeUntil([&] { return !log_.empty(); });
  EXPECT_EQ(logic_, ranOn_.load());
  EXPECT_EQ(5u, log_[0].id);
}

}  // namespace
