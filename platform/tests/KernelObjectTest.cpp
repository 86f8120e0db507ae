/*
 * Checks handle lifetime, timed waits, the per-thread last error and UTF-8 conversion. The handle
 * and wait tests share a minimal object that stays unsignalled, so a wait on it can end only by
 * timeout. That wait runs on a second thread while the test thread moves a manual clock, so no
 * real delay is involved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <win/clock.h>
#include "kernel/KernelObject.h"

namespace {

// A bare signalled/unsignalled object to exercise the wait core.
class Flag : public win::detail::KernelObject {
 public:
  bool IsSignaled(DWORD) override { return on; }
  bool on = false;
};

TEST(KernelObject, HandlesAreNotReusedAndCloseOnce) {
  auto obj = std::make_shared<Flag>();
  HANDLE a = win::detail::InsertHandle(obj);
  HANDLE b = win::detail::InsertHandle(obj);
  EXPECT_NE(a, b);
  EXPECT_EQ(win::detail::ReferenceHandle(a), obj);
  EXPECT_TRUE(win::detail::RemoveHandle(a));
  EXPECT_FALSE(win::detail::RemoveHandle(a));
  EXPECT_EQ(win::detail::ReferenceHandle(a), nullptr);
  EXPECT_EQ(win::detail::ReferenceHandle(nullptr), nullptr);
  HANDLE c = win::detail::InsertHandle(obj);
  // A closed handle's value must not come back, or a stale copy could reach another object.
  EXPECT_NE(c, a);
  win::detail::RemoveHandle(b);
  win::detail::RemoveHandle(c);
}

TEST(KernelObject, TimeoutFollowsManualClock) {
  win::ManualClock clock(1000);
  win::SetClock(&clock);
  auto obj = std::make_shared<Flag>();
  win::detail::ObjectPtr list[] = {obj};
  std::atomic<bool> started{false}, done{false};
  DWORD result = 0;
  uint64_t endedAt = 0;
  std::thread waiter([&] {
    started = true;
    // The plain result variables are written before done is set and checked only after join, so
    // the threads don't race on them.
    result = win::detail::WaitObjects(list, 1, false, 5000);
    endedAt = clock.NowMs();
    done = true;
  });
  while (!started)
    std::this_thread::yield();
  // Time moves only here: the wait must not end before 5000 ms of clock time have passed.
  while (!done) {
    clock.Advance(100);
    std::this_thread::yield();
  }
  waiter.join();
  // The clock is a local, so it is uninstalled before it goes out of scope, and only after the
  // waiter has finished with it.
  win::SetClock(nullptr);
  EXPECT_EQ(result, WAIT_TIMEOUT);
  // The clock starts at 1000, and 1000 + 5000 = 6000.
  EXPECT_GE(endedAt, 6000u);
}

TEST(KernelObject, LastErrorIsPerThread) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace

#include "kernel/Utf8.h"
namespace {
TEST(Utf8, RoundTripAndBadInput) {
  std::wstring w = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(win::detail::WideToUtf8(w), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(win::detail::Utf8ToWide(win::detail::WideToUtf8(w)), w);
  EXPECT_EQ(win::detail::Utf8ToWide("\xc0\x80x"), L"\xfffd\xfffdx");  // overlong NUL is not a character
  // A sequence cut short gives one U+FFFD for each of its bytes, here two, not one for the whole.
  EXPECT_EQ(win::detail::Utf8ToWide("ab\xe4\xb8"), L"ab\xfffd\xfffd");
}
}  // namespace
