// The client's main loop on a scripted queue: which messages set the idle flag again, the idle counter and the
// re-arm of the engine's idle callback that stops at 5, a failed GetMessage, and the quit code.
#include <Common/Boot.h>
#include <Common/NVTimer.h>
#include <gtest/gtest.h>
#include <win/thread.h>

#include <deque>
#include <string>
#include <vector>

#include "HBHost/CantixStartup.h"
#include "LogCapture.h"

namespace {

// One step of the queue as the loop meets it: a message waiting, the queue run empty, or GetMessage failing.
struct Step {
  enum Kind { kMessage, kEmpty, kFail, kQuit } kind;
  UINT message = 0;
};

// What the loop had done by the time it asked for the next message: the idle counter, and whether the idle
// callback was armed (it is taken away again at once, so each pass arms it afresh or not at all).
struct Seen {
  int idleCount;
  bool armed;
  bool operator==(const Seen&) const = default;
};

class ScriptedLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
    g_nIdleCount = 0;
  }

  // Runs the loop over `script`; what it saw at each GetMessage goes to seen_.
  int Run(std::deque<Step> script) {
    ClientMessageSource source;
    source.peek = [&script](MSG*) {
      if (!script.empty() && script.front().kind == Step::kEmpty) {
        script.pop_front();
        return FALSE;
      }
      return TRUE;
    };
    source.get = [this, &script](MSG* msg) -> BOOL {
      // An empty queue only makes GetMessage wait for the next step.
      while (!script.empty() && script.front().kind == Step::kEmpty)
        script.pop_front();
      const bool armed = NVTimer::EraseIdleCallback(CCantixDlg::GetIdleCallback(), 1) > 0;
      seen_.push_back({g_nIdleCount, armed});
      if (script.empty())
        ADD_FAILURE() << "the loop went past the end of its script";
      const Step step = script.empty() ? Step{Step::kQuit} : script.front();
      if (!script.empty())
        script.pop_front();
      *msg = MSG{};
      switch (step.kind) {
        case Step::kFail:
          SetLastError(ERROR_INVALID_PARAMETER);
          return -1;
        case Step::kQuit:
          msg->message = WM_QUIT;
          msg->wParam = 7;
          return FALSE;
        default:
          msg->message = step.message;  // a thread message: dispatching it calls no window
          return TRUE;
      }
    };
    return ClientMessageLoop(&dlg_, &source);
  }

  CCantixDlg dlg_;
  std::vector<Seen> seen_;
};

Step M(UINT message) {
  return {Step::kMessage, message};
}
constexpr Step kEmpty{Step::kEmpty};
constexpr Step kQuit{Step::kQuit};

TEST_F(ScriptedLoop, PaintTimersTheCaretAndMouseMovesLeaveTheFlagDownEverythingElseSetsIt) {
  struct Case {
    const char* name;
    UINT message;
    bool rearms;
  } cases[] = {
      {"WM_PAINT", WM_PAINT, false},           {"WM_TIMER", WM_TIMER, false},
      {"caret blink 0x118", 0x118, false},     {"WM_MOUSEMOVE", WM_MOUSEMOVE, false},
      {"WM_NCMOUSEMOVE", WM_NCMOUSEMOVE, false}, {"WM_KEYDOWN", WM_KEYDOWN, true},
      {"WM_LBUTTONUP", WM_LBUTTONUP, true},    {"a user message", WM_USER + 1, true},
      {"WM_NULL", WM_NULL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageRearmsIdle(c.message), c.rearms);
    g_nIdleCount = 0;
    seen_.clear();
    // Start-up idle pass, the message, the queue empty again, then the quit.
    EXPECT_EQ(Run({kEmpty, M(c.message), kEmpty, kQuit}), 7);
    const int after = c.rearms ? 2 : 1;
    EXPECT_EQ(seen_, (std::vector<Seen>{{1, true}, {after, c.rearms}}));
  }
}

TEST_F(ScriptedLoop, TheIdlePassRunsOncePerEmptyQueueAndTheRearmStopsAtFive) {
  std::deque<Step> script = {kEmpty};
  for (int i = 0; i < 6; ++i) {
    script.push_back(M(WM_USER + 10));
    script.push_back(M(WM_TIMER));  // a timer right behind: still one pass per empty queue
    script.push_back(kEmpty);
  }
  script.push_back(kQuit);
  EXPECT_EQ(Run(script), 7);
  std::vector<Seen> expected;
  for (int pass = 1; pass <= 7; ++pass) {
    const bool armed = pass < 5;
    expected.push_back({pass, armed});
    if (pass <= 6)
      expected.push_back({pass, false});  // the timer came before the queue ran empty
  }
  EXPECT_EQ(seen_, expected);
  EXPECT_EQ(g_nIdleCount, 7);
}

TEST_F(ScriptedLoop, AFailedGetMessageIsLoggedAndTheLoopGoesOn) {
  LogCapture log;
  EXPECT_EQ(Run({kEmpty, {Step::kFail}, M(WM_USER + 2), kEmpty, kQuit}), 7);
  EXPECT_TRUE(log.Has(L"ClientWinMain(), GetMessage failed: 87")) << "the platform's error code";
  // The failure did not count as a message: the user message after it set the flag and brought pass two.
  EXPECT_EQ(seen_, (std::vector<Seen>{{1, true}, {1, false}, {2, true}}));
}

TEST(MainLoop, TheRealQueueEndsWithThePostedQuitCode) {
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
  CCantixDlg dlg;
  g_nIdleCount = 0;
  PostQuitMessage(3);
  EXPECT_EQ(ClientMessageLoop(&dlg), 3);
  EXPECT_EQ(g_nIdleCount, 0) << "the queue was never empty";
}

}  // namespace
