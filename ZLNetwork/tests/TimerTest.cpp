/*
 * Tests timers on a manual clock, so that being due depends on set times and not on real waiting.
 * A client is registered, arms numbered timers through its entry, and is called back from Tick
 * when an interval has passed. The first tests call Tick themselves; the last one lets the
 * connection manager's own thread do the calling and checks its locking. An entry must not be used
 * once it has been removed.
 */
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/Timer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <win/clock.h>

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetClock(&clock_); }
  // The clock is a member of this fixture, so the global pointer to it must be cleared before the
  // fixture goes.
  void TearDown() override { win::SetClock(nullptr); }
  win::ManualClock clock_{5000};
  Timer timers_;
};

// Notes the number before running onTimer, so a call that removes or changes timers is still on
// record.
struct Client : Timer::CallBack {
  void OnTimer(uint32_t number) override {
    fired.push_back(number);
    if (onTimer)
      onTimer(number);
  }
  std::vector<uint32_t> fired;
  std::function<void(uint32_t)> onTimer;
};

TEST_F(TimerTest, DueOnceTheIntervalHasPassed) {
  Client c;
  Timer::ClientEntry* e = timers_.AddClient(&c);
  ASSERT_TRUE(timers_.SetTimer(e, 1, 1000));
  // Armed at 5000 for 1000 ms: at 5999 only 999 have passed, at 6000 the timer is due.
  clock_.Set(5999);
  timers_.Tick();
  EXPECT_TRUE(c.fired.empty());
  clock_.Set(6000);
  timers_.Tick();
  EXPECT_EQ(c.fired, std::vector<uint32_t>{1});
  timers_.Tick();  // the next period counts from the call
  EXPECT_EQ(c.fired.size(), 1u);
  timers_.RemoveClient(e);
}

TEST_F(TimerTest, WrappedTickCountTakesTheDifferenceLessOne) {
  Client c;
  Timer::ClientEntry* e = timers_.AddClient(&c);
  // From 0xFFFFFF00 to the wrapped count 0x10 is 0x110, or 272 ms. After a wrap one less is
  // counted, 271, so the first timer fires and the second does not.
  clock_.Set(0xFFFFFF00ull);
  timers_.SetTimer(e, 271, 271);
  timers_.SetTimer(e, 272, 272);
  clock_.Set(0x100000010ull);  // tick count 0x10, 272 ms later
  timers_.Tick();
  EXPECT_EQ(c.fired, std::vector<uint32_t>{271});
  timers_.RemoveClient(e);
}

TEST_F(TimerTest, ArmingAgainRestartsAndIntervalZeroKeepsTheOld) {
  Client c;
  Timer::ClientEntry* e = timers_.AddClient(&c);
  timers_.SetTimer(e, 1, 1000);
  clock_.Set(5900);
  timers_.SetTimer(e, 1, 0);  // restart at 5900, interval stays 1000
  clock_.Set(6000);
  timers_.Tick();
  EXPECT_TRUE(c.fired.empty());
  // 1000 ms after the restart at 5900; counted from the first arming it would have been due at
  // 6000.
  clock_.Set(6900);
  timers_.Tick();
  EXPECT_EQ(c.fired.size(), 1u);
  // This pointer did not come from AddClient, so SetTimer must answer false.
  EXPECT_FALSE(timers_.SetTimer(reinterpret_cast<Timer::ClientEntry*>(&c), 2, 10));
  timers_.RemoveClient(e);
}

TEST_F(TimerTest, ChangesInsideOnTimerApplyAfterTheCall) {
  Client a, b;
  Timer::ClientEntry* ea = timers_.AddClient(&a);
  Timer::ClientEntry* eb = timers_.AddClient(&b);
  timers_.SetTimer(ea, 1, 100);
  timers_.SetTimer(ea, 2, 100);
  a.onTimer = [&](uint32_t n) {
    if (n == 1) {
      // KillTimer takes the number first and then the entry, the reverse of SetTimer.
      timers_.KillTimer(2, ea);    // disarmed: not called in this tick
      timers_.SetTimer(eb, 9, 1);  // armed now, due only later
    }
  };
  // Both timers of a are due here, but the first call disarms the second. The timer of b is armed
  // at 5100 and falls due at 5101.
  clock_.Set(5100);
  timers_.Tick();
  EXPECT_EQ(a.fired, std::vector<uint32_t>{1});
  EXPECT_TRUE(b.fired.empty());
  clock_.Set(5101);
  timers_.Tick();
  EXPECT_EQ(b.fired, std::vector<uint32_t>{9});
  timers_.RemoveClient(ea);
  timers_.RemoveClient(eb);
}

TEST_F(TimerTest, ClientRemovingItselfInsideOnTimerIsNotCalledAgain) {
  Client c;
  Timer::ClientEntry* e = timers_.AddClient(&c);
  timers_.SetTimer(e, 1, 10);
  timers_.SetTimer(e, 2, 10);
  // The entry is gone after this call, which is why this test does not remove it again at the end.
  c.onTimer = [&](uint32_t) { timers_.RemoveClient(e); };
  clock_.Set(5010);
  // Both timers are due at 5010, yet the second must not be called once the first has removed the
  // client.
  timers_.Tick();
  EXPECT_EQ(c.fired, std::vector<uint32_t>{1});
  clock_.Set(6000);
  timers_.Tick();
  EXPECT_EQ(c.fired.size(), 1u);
}

}  // namespace

namespace {

TEST_F(TimerTest, ResetStartsAnArmedTimersPeriodAgain) {
  Client c;
  Timer::ClientEntry* e = timers_.AddClient(&c);
  ASSERT_TRUE(timers_.SetTimer(e, 1, 1000));
  // Number 2 was never armed, so there is nothing to restart and the answer is false.
  EXPECT_FALSE(timers_.ResetTimer(e, 2));
  clock_.Set(5900);
  EXPECT_TRUE(timers_.ResetTimer(e, 1));
  clock_.Set(6000);
  timers_.Tick();
  EXPECT_TRUE(c.fired.empty());
  clock_.Set(6900);
  timers_.Tick();
  EXPECT_EQ(c.fired, std::vector<uint32_t>{1});
}

// The manager's timer thread calls OnTimer without its timer lock: a thread that holds a lock the call needs may
// arm timers meanwhile (a callback that makes connections does, under its connection's callback lock), and a
// client removed from another thread during its call is not destroyed under it.
struct BlockingClient : Timer::CallBack {
  void OnTimer(uint32_t) override {
    // Set before taking the lock, so the test can tell that the call has begun while it is still
    // blocked.
    entered = true;
    std::lock_guard<std::mutex> hold(lock);
    ++calls;
  }
  std::mutex lock;
  std::atomic<bool> entered{false};
  std::atomic<int> calls{0};
};

bool WaitFor(const std::atomic<bool>& flag) {
  // Uses the real steady clock, as the manual one moves only when the test moves it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  return flag;
}

TEST(ManagerTimerThread, OnTimerRunsWithoutTheTimerLock) {
  // Installed before the manager is created, so that its timer thread works on this clock from the
  // start.
  win::ManualClock& clock = win::InstallManualClock(5000);
  ZLNetwork::CConnectionMgr manager;
  BlockingClient client;
  Timer::ClientEntry* entry = manager.AddTimerClient(&client);
  std::atomic<bool> armed{false};
  std::atomic<bool> removed{false};
  {
    // While this is held, OnTimer cannot return, which keeps the timer thread inside the call for
    // the checks below.
    std::unique_lock<std::mutex> held(client.lock);
    manager.ArmTimer(entry, 1, 10);
    clock.Advance(20);
    ASSERT_TRUE(WaitFor(client.entered));  // the call waits for `held`
    // If the timer lock were held across OnTimer, these calls would block and `armed` would stay
    // false until the wait runs out.
    std::thread arming([&] {
      Timer::ClientEntry* other = manager.AddTimerClient(&client);
      manager.ArmTimer(other, 2, 1000);
      manager.RemoveTimerClient(other);
      armed = true;
    });
    EXPECT_TRUE(WaitFor(armed)) << "the timer lock is held across OnTimer";
    // Removal from another thread has to wait for the running call, so `removed` must stay false
    // until `held` is released.
    std::thread removing([&] {
      manager.RemoveTimerClient(entry);
      removed = true;
    });
    for (int i = 0; i < 1000; ++i)
      std::this_thread::yield();
    EXPECT_FALSE(removed) << "removed while its OnTimer runs";
    // Must come before the joins: the removing thread waits for OnTimer, and OnTimer waits for
    // this lock.
    held.unlock();
    arming.join();
    removing.join();
  }
  EXPECT_TRUE(removed);
  EXPECT_EQ(1, client.calls);
  // Far beyond the 10 ms interval, so a timer that survived the removal would raise the count to
  // 2.
  clock.Advance(1000);
  for (int i = 0; i < 1000; ++i)
    std::this_thread::yield();
  EXPECT_EQ(1, client.calls);
}

}  // namespace
