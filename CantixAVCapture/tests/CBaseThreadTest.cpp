#include <gtest/gtest.h>

#include <CantixAVCapture/CBaseThread.h>
#include <win/com.h>
#include <win/sync.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Returns at once: the run that used to leave the state at 1 forever.
class QuickThread : public CBaseThread {
 public:
  ~QuickThread() override { StopAndWait(); }
  void svc() override { runs.fetch_add(1); }
  std::atomic<int> runs{0};
};

// Runs until told to stop.
class WaitingThread : public CBaseThread {
 public:
  ~WaitingThread() override { StopAndWait(); }
  void svc() override {
    const HRESULT hr = CoInitialize(nullptr);  // already done for svc: S_FALSE
    comAlready.store(hr == S_FALSE);
    if (SUCCEEDED(hr))
      CoUninitialize();
    started.store(true);
    WaitForSingleObject(m_hStopEvent, INFINITE);
    runs.fetch_add(1);
  }
  HANDLE StopEvent() const { return m_hStopEvent; }
  HANDLE FinishedEvent() const { return m_hFinishedEvent; }
  std::atomic<bool> started{false};
  std::atomic<bool> comAlready{false};
  std::atomic<int> runs{0};
};

bool Signalled(HANDLE h) {
  return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

// The callers' idle poll ("while running or paused"), with a deadline instead of hanging.
bool WaitIdle(const CBaseThread& t) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (t.GetState() == CBaseThread::kRunning || t.GetState() == CBaseThread::kPaused) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(CBaseThread, AShortRunAlwaysEndsFinished) {
  QuickThread t;
  constexpr int kRuns = 10000;
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(t.Start()) << "run " << i;
    ASSERT_TRUE(WaitIdle(t)) << "run " << i << " stayed running";
    ASSERT_EQ(CBaseThread::kFinished, t.GetState());
  }
  EXPECT_EQ(kRuns, t.runs.load());
}

TEST(CBaseThread, StartsFromTwoThreadsGiveOneRun) {
  WaitingThread t;
  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) {
    std::atomic<int> won{0};
    std::thread a([&] { won += t.Start() ? 1 : 0; });
    std::thread b([&] { won += t.Start() ? 1 : 0; });
    a.join();
    b.join();
    ASSERT_EQ(1, won.load()) << "round " << i;
    std::thread stopper([&] { t.Stop(); });
    t.Pause();
    stopper.join();
    t.StopAndWait();
    ASSERT_EQ(CBaseThread::kFinished, t.GetState());
    ASSERT_TRUE(Signalled(t.FinishedEvent()));
  }
  EXPECT_EQ(kRounds, t.runs.load());
}

TEST(CBaseThread, StatesEventsAndPauses) {
  WaitingThread t;
  EXPECT_EQ(CBaseThread::kIdle, t.GetState());
  EXPECT_TRUE(Signalled(t.StopEvent()));
  EXPECT_TRUE(Signalled(t.FinishedEvent()));
  EXPECT_FALSE(t.Pause());  // not running
  t.Stop();                  // nothing to stop
  EXPECT_EQ(CBaseThread::kIdle, t.GetState());

  ASSERT_TRUE(t.Start());
  EXPECT_EQ(CBaseThread::kRunning, t.GetState());
  EXPECT_FALSE(Signalled(t.StopEvent()));
  EXPECT_FALSE(Signalled(t.FinishedEvent()));
  EXPECT_FALSE(t.Start());  // refused while running

  EXPECT_TRUE(t.Pause());
  EXPECT_TRUE(t.Pause());
  EXPECT_EQ(CBaseThread::kPaused, t.GetState());
  EXPECT_FALSE(t.Start());  // refused while paused
  EXPECT_TRUE(t.Resume());
  EXPECT_EQ(CBaseThread::kPaused, t.GetState());  // one pause left
  EXPECT_TRUE(t.Resume());
  EXPECT_EQ(CBaseThread::kRunning, t.GetState());

  EXPECT_TRUE(t.Pause());
  t.Stop();  // clears the pauses (the run may already have finished on its own)
  EXPECT_NE(CBaseThread::kPaused, t.GetState());
  EXPECT_TRUE(Signalled(t.StopEvent()));
  t.StopAndWait();
  EXPECT_EQ(CBaseThread::kFinished, t.GetState());
  EXPECT_TRUE(Signalled(t.FinishedEvent()));
  EXPECT_TRUE(t.comAlready.load());

  // A finished thread starts again, with both events reset.
  t.started = false;
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(Signalled(t.StopEvent()));
  t.StopAndWait();
  EXPECT_EQ(2, t.runs.load());
}

}  // namespace
