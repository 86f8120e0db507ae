/*
 * Takes thread classes through starting, stopping, timing out and starting again. StartThread
 * returns 1 for a new thread and 0 for a refusal; StopThread waits up to the given milliseconds
 * and returns 1 if the thread ended in that time.
 */
#include <CantixCommon/SimpleThread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <win/thread.h>
#include <win/window.h>

namespace {

using namespace std::chrono_literals;

// Run blocks until the test sets letGo, so the test decides whether a stop succeeds or times out.
// Both flags are atomic because two threads use them.
class Gated : public CNVThread {
 public:
  unsigned Run() override {
    while (!letGo)
      std::this_thread::sleep_for(1ms);
    done = true;
    return 7;
  }
  std::atomic<bool> letGo{false}, done{false};
};

TEST(CNVThread, StartTwiceRefusesWhileTheHandleIsHeld) {
  Gated t;
  EXPECT_EQ(t.StartThread(), 1);
  EXPECT_NE(t.GetHandle(), nullptr);
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_EQ(t.StartThread(), 0);
  t.letGo = true;
  EXPECT_EQ(t.StopThread(5000), 1);
  EXPECT_EQ(t.GetHandle(), nullptr);
}

TEST(CNVThread, StopThatTimesOutGivesTheThreadUpAndReturnsZero) {
  Gated t;
  ASSERT_EQ(t.StartThread(), 1);
  EXPECT_EQ(t.StopThread(0), 0);
  EXPECT_EQ(t.GetHandle(), nullptr);
  EXPECT_EQ(t.GetThreadId(), 0u);
  t.letGo = true;  // the object stays alive until Run returns
  // The timed-out stop gave up the handle, so done is the only sign left that Run got through its
  // loop.
  for (int i = 0; i < 5000 && !t.done; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(t.done);
}

class Polling : public CThreadBase {
 public:
  unsigned Run() override {
    while (!m_bStop)
      std::this_thread::sleep_for(1ms);
    return 0;
  }
};

TEST(CThreadBase, StopSetsTheFlagAndWaits) {
  Polling t;
  ASSERT_EQ(t.StartThread(), 1);
  EXPECT_EQ(t.StopThread(5000), 1);
}

class Counting : public CMsgLoopThread {
 public:
  std::atomic<int> seen{0};
};

TEST(CMsgLoopThread, RunsItsLoopUntilStoppedAndNeverStartsAgain) {
  Counting t;
  ASSERT_EQ(t.StartThread(), 1);
  DWORD id = t.GetThreadId();
  // The queue may not exist until the thread's first GetMessage: retry the first post briefly.
  BOOL posted = FALSE;
  for (int i = 0; i < 1000 && !posted; ++i) {
    posted = PostThreadMessageW(id, WM_USER + 1, 0, 0);
    if (!posted)
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(posted);
  EXPECT_EQ(t.StopThread(5000), 1);
  // This class ends with INVALID_HANDLE_VALUE, not the null that CNVThread leaves, and the next
  // start is refused.
  EXPECT_EQ(t.GetHandle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(t.StartThread(), 0);
}

}  // namespace
