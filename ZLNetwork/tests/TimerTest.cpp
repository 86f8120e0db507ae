#include <ZLNetwork/Timer.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <win/clock.h>

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetClock(&clock_); }
  void TearDown() override { win::SetClock(nullptr); }
  win::ManualClock clock_{5000};
  Timer timers_;
};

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
  clock_.Set(6900);
  timers_.Tick();
  EXPECT_EQ(c.fired.size(), 1u);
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
      timers_.KillTimer(2, ea);    // disarmed: not called in this tick
      timers_.SetTimer(eb, 9, 1);  // armed now, due only later
    }
  };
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
  c.onTimer = [&](uint32_t) { timers_.RemoveClient(e); };
  clock_.Set(5010);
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

}  // namespace
