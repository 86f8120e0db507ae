// Timer windows: repeating timers recorded per object, one-shot timers, the wrapper's log, and the clean-up of
// a dying object. Time moves on the fake clock.
#include <CantixHBWrapper/PWHBTimerWindow.h>

#include <map>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Counts the ticks of each id, so the tests can compare the number of calls with the time that was
// advanced.
class Ticker : public CPWHBTimerWindow {
 public:
  // The comma expression counts first and then returns 0, which is S_OK.
  STDMETHODIMP OnTimer(UINT id) override { return ++ticks[id], 0; }
  std::map<UINT, int> ticks;
};

using TimerWindow = WrapperTest;

TEST_F(TimerWindow, ATimerRunsOnceWhateverTheCallsAndIdsArePerObject) {
  Ticker t, other;
  TakeLines();
  EXPECT_EQ(TRUE, t.SetTimer(L"Test::first", 5, 100));
  // The answer is the same as for a fresh start, so only the log and the tick count show that
  // nothing new was started.
  EXPECT_EQ(1, t.SetTimer(L"Test::again", 5, 30)) << "a running id is not started again";
  EXPECT_EQ(TRUE, other.SetTimer(L"Test::other", 5, 100));
  auto lines = TakeLines();
  EXPECT_EQ(2, CountWith(lines, L"CPWHBTimerWrapper::SetInterval is:"));
  EXPECT_EQ(1, CountWith(lines, L"-Test::first-5"));
  EXPECT_EQ(0, CountWith(lines, L"Test::again"));
  // 250 ms hold two intervals of 100 ms; an interval of 30 ms would have given eight ticks.
  D().Advance(250);
  EXPECT_EQ(2, t.ticks[5]) << "the first interval stands";
  EXPECT_EQ(2, other.ticks[5]);

  EXPECT_EQ(0, t.KillTimer(L"Test::unknown", 9));
  EXPECT_TRUE(TakeLines().empty()) << "killing an id that does not run logs nothing";
  EXPECT_EQ(1, t.KillTimer(L"Test::kill", 5));
  EXPECT_EQ(1, CountWith(TakeLines(), L"CPWHBTimerWrapper::EraseTimerCallback is:"));
  EXPECT_EQ(0, t.KillTimer(L"Test::kill", 5));
  D().Advance(300);
  EXPECT_EQ(2, t.ticks[5]);
  // 550 ms have passed since the start, which makes five ticks of 100 ms.
  EXPECT_EQ(5, other.ticks[5]) << "the other object's timer of the same id runs on";
  EXPECT_TRUE(t.RunningTimers().empty());
}

TEST_F(TimerWindow, AOneShotIsNotRecordedAndTheCounterNumbersEachCall) {
  Ticker t;
  TakeLines();
  t.SetTimeout(L"Test::once", 3, 50);
  t.SetTimeout(L"Test::once", 4, 50);
  auto lines = TakeLines();
  ASSERT_EQ(2u, lines.size());
  // "is:<n>-<tag>-<id>": the counter goes up by one per call.
  auto counter = [](const std::wstring& l) { return std::stoul(l.substr(l.find(L"is:") + 3)); };
  EXPECT_EQ(counter(lines[0]) + 1, counter(lines[1]));
  EXPECT_NE(std::wstring::npos, lines[1].find(L"CPWHBTimerWrapper::SetTimeout is:"));
  EXPECT_NE(std::wstring::npos, lines[1].find(L"-Test::once-4"));
  EXPECT_TRUE(t.RunningTimers().empty());
  D().Advance(200);
  EXPECT_EQ(1, t.ticks[3]);
  EXPECT_EQ(1, t.ticks[4]);
}

TEST_F(TimerWindow, AKilledOneShotNeverComes) {
  Ticker t;
  t.SetTimeout(L"Test::once", 3, 100);
  t.SetTimeout(L"Test::once", 4, 100);
  D().Advance(50);
  TakeLines();
  EXPECT_EQ(1, t.KillTimer(L"Test::kill", 3));
  EXPECT_EQ(1, CountWith(TakeLines(), L"CPWHBTimerWrapper::EraseTimerCallback is:"));
  D().Advance(300);
  EXPECT_EQ(0, t.ticks[3]);
  EXPECT_EQ(1, t.ticks[4]) << "the other one-shot still comes";
  EXPECT_EQ(0, t.KillTimer(L"Test::late", 4)) << "a one-shot that has run stops nothing";
  // The first late kill may still log, so its lines are dropped; silence is required of the second
  // kill only.
  TakeLines();
  EXPECT_EQ(0, t.KillTimer(L"Test::late", 4));
  EXPECT_TRUE(TakeLines().empty()) << "a second kill does not reach the engine";
  t.SetTimeout(L"Test::again", 3, 50);
  D().Advance(100);
  EXPECT_EQ(1, t.ticks[3]) << "a one-shot set again after its kill runs";
  EXPECT_TRUE(t.RunningTimers().empty());
}

TEST_F(TimerWindow, ADyingObjectErasesItsTimersWithOneWarning) {
  // On the heap, so that its destruction can be placed exactly between two readings of the log.
  auto* t = new Ticker;
  t->SetTimer(L"Test::b", 8, 100);
  t->SetTimer(L"Test::a", 2, 100);
  t->SetTimeout(L"Test::c", 11, 500);
  Ticker copy;
  copy = *t;
  EXPECT_EQ((std::set<unsigned>{2, 8}), copy.RunningTimers()) << "assignment copies the ids";
  EXPECT_EQ(0, copy.KillTimer(L"Test::copy", 7));
  // Without this the copy would itself die with ids 2 and 8 recorded and go through the same
  // clean-up.
  copy = Ticker();  // forget them again: the engine timers are t's
  TakeLines();
  delete t;
  auto lines = TakeLines();
  // One warning, then a line for each recorded id in ascending order, although 8 was set before 2.
  // The one-shot 11 is not recorded and gets no line.
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(L"CPWHBTimerWindow::~CPWHBTimerWindow have no release timer", lines[0]);
  EXPECT_NE(std::wstring::npos, lines[1].find(L"-CPWHBTimerWindow::release no release timer-2"));
  EXPECT_NE(std::wstring::npos, lines[2].find(L"-CPWHBTimerWindow::release no release timer-8"));
  // Every engine timer of the object went, the one-shot included: nothing calls into it any more.
  D().Advance(1000);
  TakeLines();
  {
    Ticker none;
  }
  EXPECT_TRUE(TakeLines().empty()) << "an object without timers dies silently";
}

}  // namespace
}  // namespace hbwtest
