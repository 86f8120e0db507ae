#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include <win/clock.h>
#include <win/thread.h>

#include "LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Waits a bounded real time for another thread to arrive somewhere (generous: the machine may be loaded).
template <class Pred>
bool Eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred())
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// A manual clock that counts the reads of one thread: once that thread has read it after a point, a wait it
// began there has taken its deadline, and the clock may move.
class WatchedClock : public win::ManualClock {
 public:
  using ManualClock::ManualClock;
  uint64_t NowMs() override {
    if (std::this_thread::get_id() == watched_.load())
      ++reads_;
    return ManualClock::NowMs();
  }
  void WatchThisThread() { watched_ = std::this_thread::get_id(); }
  uint64_t Reads() const { return reads_.load(); }

 private:
  std::atomic<std::thread::id> watched_{};
  std::atomic<uint64_t> reads_{0};
};

// Runs once and returns at once.
class QuickSink : public CZLPThreadSink {
 public:
  unsigned ThreadPoolRun(int n) override {
    number = n;
    runs++;
    return 0;
  }
  std::atomic<int> number{-1};
  std::atomic<int> runs{0};
};

class PoolOnManualClock : public ::testing::Test {
 protected:
  // No pooled thread may be waiting when the clock is swapped: stop the shared pool's idle threads first, and
  // this pool's threads before the clock goes. The clock is the never-destroyed one, as other threads (the
  // logger's listener) poll whichever clock is installed and may still read it while this fixture goes.
  void SetUp() override {
    CZLPThreadPool::Instance().Stop(3000);
    clock_ = &win::InstallManualClock(100000);
  }
  void TearDown() override {
    win::SetClock(nullptr);
    pool_.Stop(3000);
  }
  // Lends a thread to `sink`, runs it once and waits until the thread is idle again.
  CZLPThreadPtr RunOnce(QuickSink& sink) {
    CZLPThreadPtr t = pool_.GetZlpThread(&sink, 0);
    EXPECT_TRUE(t.IsValid());
    int before = sink.runs;
    EXPECT_TRUE(sink.BeginThread(t));
    EXPECT_TRUE(Eventually([&] { return sink.runs > before && t->IsIdle() == 1; }));
    return t;
  }
  // Sinks outlive the pool's stop in TearDown.
  QuickSink& NewSink() { return sinks_.emplace_back(); }
  win::ManualClock* clock_ = nullptr;
  std::deque<QuickSink> sinks_;
  CZLPThreadPool pool_;
};

TEST_F(PoolOnManualClock, IdleThreadIsReusedFromFiveSecondsOn) {
  QuickSink &a = NewSink(), &b = NewSink(), &c = NewSink();
  CZLPThreadPtr first = RunOnce(a);
  DWORD firstId = first->GetZLPThreadID();

  clock_->Advance(4999);
  CZLPThreadPtr notYet = pool_.GetZlpThread(&b, 0);
  ASSERT_TRUE(notYet.IsValid());
  EXPECT_NE(notYet->GetZLPThreadID(), firstId);

  clock_->Advance(1);
  CZLPThreadPtr reused = pool_.GetZlpThread(&c, 0);
  ASSERT_TRUE(reused.IsValid());
  EXPECT_EQ(reused->GetZLPThreadID(), firstId);
  EXPECT_EQ(reused.Get(), first.Get());
  EXPECT_TRUE(c.BeginThread(reused));
  EXPECT_TRUE(Eventually([&] { return c.runs == 1; }));
}

TEST_F(PoolOnManualClock, TwoSinksAskingAtOnceNeverShareAThread) {
  for (int i = 0; i < 4; ++i)
    RunOnce(NewSink());
  clock_->Advance(5000);  // all four are reusable now

  std::vector<QuickSink*> askers;
  for (int i = 0; i < 8; ++i)
    askers.push_back(&NewSink());
  std::vector<CZLPThreadPtr> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = pool_.GetZlpThread(askers[i], 0); });
  for (auto& t : threads)
    t.join();
  std::set<CZLPThread*> distinct;
  for (auto& g : got) {
    ASSERT_TRUE(g.IsValid());
    distinct.insert(g.Get());
  }
  EXPECT_EQ(distinct.size(), 8u);
}

TEST_F(PoolOnManualClock, NumbersCountPoolWideAndAGivenNumberPasses) {
  QuickSink &a = NewSink(), &b = NewSink(), &c = NewSink();
  CZLPThreadPtr t0 = pool_.GetZlpThread(&a, 0);
  CZLPThreadPtr t1 = pool_.GetZlpThread(&b, 0);
  CZLPThreadPtr t7 = pool_.GetZlpThread(&c, 7);
  a.BeginThread(t0);
  b.BeginThread(t1);
  c.BeginThread(t7);
  EXPECT_TRUE(Eventually([&] { return a.runs && b.runs && c.runs; }));
  EXPECT_EQ(a.number, 0);
  EXPECT_EQ(b.number, 1);
  EXPECT_EQ(c.number, 7);
  EXPECT_FALSE(pool_.GetZlpThread(nullptr, 0).IsValid());
}

// Waits for its own event until told to stop, as a well-behaved sink does.
class WaitingSink : public CZLPThreadSink {
 public:
  unsigned ThreadPoolRun(int) override {
    entered = true;
    seen = QueryEvent(thread, work, true);
    return 0;
  }
  CZLPThreadPtr thread;
  HANDLE work = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> entered{false};
  std::atomic<HANDLE> seen{nullptr};
  ~WaitingSink() override { CloseHandle(work); }
};

TEST_F(PoolOnManualClock, QueryEventWithTerminateFlagGivesTheExitEventAtOnce) {
  WaitingSink sink;
  sink.thread = pool_.GetZlpThread(&sink, 0);
  ASSERT_TRUE(sink.thread.IsValid());
  EXPECT_EQ(sink.QueryEvent(CZLPThreadPtr(), sink.work, true), reinterpret_cast<HANDLE>(-1));
  sink.TermThread();
  EXPECT_EQ(sink.QueryEvent(sink.thread, sink.work, true), sink.thread->GetExitEvent());
  EXPECT_TRUE(sink.QueryExitEvent(sink.thread, 0));

  // BeginThread clears the flag; the run then waits until its event comes.
  EXPECT_TRUE(sink.BeginThread(sink.thread));
  EXPECT_TRUE(Eventually([&] { return sink.entered.load(); }));
  EXPECT_TRUE(sink.IsThreadRunning(sink.thread));
  SetEvent(sink.work);
  EXPECT_TRUE(Eventually([&] { return sink.seen.load() == sink.work; }));
  sink.thread.Release();
}

TEST(CZLPThreadPool, StopOnAnEmptyPoolOnlyLogsBeginAndEnd) {
  LogCapture log;
  CZLPThreadPool pool;
  pool.Stop(3000);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::wstring>{L"CZLPThreadPool::Stop begin, list size is:0", L"CZLPThreadPool::Stop end"}));
}

// Never looks at its exit event; returns only when the test lets it. Stops the way the system's own sinks do:
// waits for its own thread through the base, with the stop time.
std::atomic<bool> g_letGo{false};
class StuckSink : public CZLPThreadSink {
 public:
  unsigned ThreadPoolRun(int) override {
    running = true;
    while (!g_letGo)
      std::this_thread::sleep_for(1ms);
    returned = true;
    return 0;
  }
  void StopThread(CZLPThreadPtr&, unsigned long ms) override {
    readsAtStop = clock ? clock->Reads() : 0;
    stopEntered = true;
    CZLPThreadSink::StopThread(own, ms);
    readsAtLeft = clock ? clock->Reads() : 0;
    stopLeft = true;
  }
  CZLPThreadPtr own;
  WatchedClock* clock = nullptr;  // when set, the reads of the stopping thread at entry and at leaving
  std::atomic<uint64_t> readsAtStop{0}, readsAtLeft{0};
  std::atomic<bool> running{false}, returned{false}, stopEntered{false}, stopLeft{false};
};

TEST_F(PoolOnManualClock, SinkIgnoringItsExitEventIsGivenUpAfterStopTimePlus3000) {
  LogCapture log;
  static StuckSink* sink = new StuckSink;  // outlives the test (reachable): its thread may still run at exit
  static WatchedClock* clock = new WatchedClock(clock_->NowMs());  // never destroyed, as the installed one
  win::SetClock(clock);
  sink->clock = clock;
  sink->own = pool_.GetZlpThread(sink, 5);
  ASSERT_TRUE(sink->own.IsValid());
  DWORD id = sink->own->GetZLPThreadID();
  sink->BeginThread(sink->own);
  ASSERT_TRUE(Eventually([&] { return sink->running.load(); }));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    clock->WatchThisThread();
    pool_.Stop(1000);
    stopped = true;
  });
  ASSERT_TRUE(Eventually([&] { return sink->stopEntered.load(); }));
  // The sink's wait has taken its deadline once the stopping thread read the clock after entering it.
  ASSERT_TRUE(Eventually([&] { return clock->Reads() > sink->readsAtStop; }));
  clock->Advance(999);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sink->stopLeft);
  clock->Advance(1);
  ASSERT_TRUE(Eventually([&] { return sink->stopLeft.load(); }));
  // Then the pool's own wait for the thread: its deadline too is taken before the clock moves.
  ASSERT_TRUE(Eventually([&] { return clock->Reads() > sink->readsAtLeft; }));
  clock->Advance(2999);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(stopped);
  clock->Advance(1);
  EXPECT_TRUE(Eventually([&] { return stopped.load(); }));
  stopper.join();

  std::wstring idText = std::to_wstring(id);
  EXPECT_TRUE(log.Has(L"CZLPThreadPool::Stop begin, list size is:1", 2));
  EXPECT_TRUE(log.Has(L"CZLPThread::StopThread m_nThreadID is:" + idText + L", m_pti is:5", 2));
  EXPECT_TRUE(log.Has(L"CZLPThread::StopThread SetEvent abort", 2));
  EXPECT_TRUE(log.Has(L"CZLPThreadBase::StopThread, TerminateThread id is:" + idText, 2));
  EXPECT_TRUE(log.Has(L"CZLPThread::StopThread end", 2));
  EXPECT_TRUE(log.Has(L"CZLPThreadPool::Stop end", 2));
  EXPECT_FALSE(sink->own.IsValid());  // the sink's holder was released
  EXPECT_FALSE(sink->returned);

  // The given-up thread still finds its own state when its sink finally returns.
  g_letGo = true;
  EXPECT_TRUE(Eventually([&] { return sink->returned.load(); }));
}

TEST(CZLPThreadPoolDeathTest, GivenUpThreadDoesNotCrashTheProcessAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* sink = new StuckSink;
        sink->own = CZLPThreadPool::Instance().GetZlpThread(sink, 0);
        sink->BeginThread(sink->own);
        while (!sink->running)
          std::this_thread::sleep_for(1ms);
        CZLPThreadPool::Instance().Stop(0);
        exit(sink->returned ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
