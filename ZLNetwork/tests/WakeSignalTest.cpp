// The wake-up between the socket loop and the dispatch thread: a Set is taken exactly once, wakes a sleeping
// waiter, and an announcement alone never passes for a Set.
#include <ZLNetwork/WakeSignal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(WakeSignal, ASetIsTakenOnceAndAWaitWithoutOneEndsFalse) {
  fund::WakeSignal signal;
  EXPECT_FALSE(signal.Wait(0));
  signal.Set();
  signal.Set();  // not counted twice
  EXPECT_TRUE(signal.Wait(0));
  EXPECT_FALSE(signal.Wait(1));
}

TEST(WakeSignal, ASetWakesASleepingWaiter) {
  fund::WakeSignal signal;
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = signal.Wait(20000); });
    signal.Set();
    waiter.join();
    ASSERT_TRUE(woke) << "round " << round;
  }
}

// The socket loop announces every pass with ready sockets, and withdraws when the pass posted nothing: the waiter
// must then sleep on to its time-out, and a Set after an announcement must still reach it.
TEST(WakeSignal, AnAnnouncementIsNoSet) {
  fund::WakeSignal signal;
  std::atomic<bool> done{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    result = signal.Wait(30) ? 1 : 0;
    done = true;
  });
  while (!done) {
    signal.Announce();
    signal.Withdraw();
    signal.Announce();  // and one left standing: the waiter stays awake only a bounded time
  }
  waiter.join();
  EXPECT_EQ(0, result);

  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> woke{false};
    std::thread second([&] { woke = signal.Wait(20000); });
    for (int i = 0; i < round % 7; ++i)
      signal.Announce();
    signal.Set();
    second.join();
    ASSERT_TRUE(woke) << "round " << round;
  }
}

}  // namespace
