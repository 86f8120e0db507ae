// The live timer thread on the platform's manual clock: no start without a window, the first tick one second
// after the start and then one a second, nothing posted once StopLiveTimer returned, a start again after a stop,
// and a running thread deleted at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <LiveShow/CLiveShowTimerThread.h>
#include <win/clock.h>

#include "SongRoadSupport.h"

namespace songroad_test {
namespace {

class LiveTimerThread : public ::testing::Test {
 protected:
  void SetUp() override { clock_ = &win::InstallManualClock(100000); }
  void TearDown() override { win::SetClock(nullptr); }
  int Ticks() { return window_.Count(WM_LIVESHOW_TIMER_MSG); }
  // Moves the clock and lets what it posts arrive; `expect` ticks in all by then.
  void AdvanceExpecting(uint64_t ms, int expect) {
    clock_->Advance(ms);
    EXPECT_TRUE(PumpUntil([&] { return Ticks() >= expect; }, 10000));
    PumpFor(30);  // nothing more than that
    EXPECT_EQ(Ticks(), expect);
  }

  win::ManualClock* clock_ = nullptr;
  MessageRecorder window_;
};

TEST_F(LiveTimerThread, ANullWindowStartsNothing) {
  CLiveShowTimerThread timer;
  EXPECT_FALSE(timer.StartLiveTimer(nullptr));
  EXPECT_EQ(timer.GetState(), CBaseThread::kIdle);
}

TEST_F(LiveTimerThread, TicksComeEverySecondAfterTheStartAndNoneAfterTheStop) {
  CLiveShowTimerThread timer;
  ASSERT_TRUE(timer.StartLiveTimer(window_.hwnd()));
  EXPECT_FALSE(timer.StartLiveTimer(window_.hwnd()));  // it runs already
  AdvanceExpecting(999, 0);
  AdvanceExpecting(1, 1);
  EXPECT_EQ(window_.Last(WM_LIVESHOW_TIMER_MSG)->lParam, reinterpret_cast<LPARAM>(&timer));
  AdvanceExpecting(1000, 2);
  AdvanceExpecting(3000, 5);  // a late look still gives every second its tick

  timer.StopLiveTimer();
  EXPECT_TRUE(PumpUntil([&] { return timer.GetState() == CBaseThread::kFinished; }));
  clock_->Advance(5000);
  PumpFor(50);
  EXPECT_EQ(Ticks(), 5);

  // Once it has ended it starts again, counting from the new start.
  ASSERT_TRUE(timer.StartLiveTimer(window_.hwnd()));
  AdvanceExpecting(999, 5);
  AdvanceExpecting(1, 6);
}

TEST_F(LiveTimerThread, ARunningThreadIsDeletedAtOnce) {
  auto timer = std::make_unique<CLiveShowTimerThread>();
  ASSERT_TRUE(timer->StartLiveTimer(window_.hwnd()));
  const auto before = std::chrono::steady_clock::now();
  timer.reset();  // the clock does not move: only the stop can end the wait
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  clock_->Advance(3000);
  PumpFor(50);
  EXPECT_EQ(Ticks(), 0);
}

}  // namespace
}  // namespace songroad_test
