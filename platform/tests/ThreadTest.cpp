/*
 * Checks thread, thread-local storage, tick, sleep and calendar calls by their visible results:
 * handles, exit codes, last-error values and converted times. Several thread tests pass a Gate to
 * a body that notes its id and then blocks, so the thread can be examined while it is certainly
 * alive and let go at a chosen moment. The tick, counter and sleep tests install a manual clock
 * that the test itself moves forward, and take it out again in TearDown. The calendar tests
 * compare fixed dates with fixed tick counts, then set a time zone of their own.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <win/clock.h>
#include <win/sync.h>
#include <win/thread.h>

namespace {

// Lives on the test's stack while the thread uses it through a raw pointer, so a test has to wait
// for the thread to end before its Gate goes out of scope.
struct Gate {
  // Manual reset, so the event stays set: a thread that reaches its wait after SetEvent passes
  // just as one already waiting does.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // 0 means the body has not started; the tests also expect that no thread id is 0.
  std::atomic<DWORD> seenId{0};
  ~Gate() { CloseHandle(go); }
};

// Stores the id before it blocks, so a nonzero seenId proves the body began. The 42 becomes the
// exit code when this is the thread's own entry point.
DWORD WINAPI ReturnCode(LPVOID p) {
  auto* g = static_cast<Gate*>(p);
  g->seenId = GetCurrentThreadId();
  WaitForSingleObject(g->go, INFINITE);
  return 42;
}
// Drops the 42 from ReturnCode, so an exit code of 7 can have come from ExitThread alone. That
// call does not return, hence no return statement.
DWORD WINAPI CallExitThread(LPVOID p) {
  ReturnCode(p);
  ExitThread(7);
}
unsigned __stdcall CallEndThreadEx(void* p) {
  ReturnCode(p);
  _endthreadex(9);
}

HANDLE StartViaCreateThread(LPTHREAD_START_ROUTINE fn, Gate* g, DWORD* id) {
  return CreateThread(nullptr, 0, fn, g, 0, id);
}
// ReturnCode is passed here as well, which compiles because DWORD and unsigned are the same type
// in these headers.
HANDLE StartViaBeginThreadEx(unsigned(__stdcall* fn)(void*), Gate* g, DWORD* id) {
  unsigned tid = 0;
  // A failed start gives 0, which turns into the nullptr that the callers assert against.
  uintptr_t h = _beginthreadex(nullptr, 64 * 1024, fn, g, 0, &tid);
  *id = tid;
  return reinterpret_cast<HANDLE>(h);
}

// Looks at each thread twice: held at the gate it must report STILL_ACTIVE and an unsignalled
// handle, and once released a signalled handle and the code of the way it ended.
TEST(Thread, HandleIsSignalledAtExitWithTheExitCode) {
  struct Case {
    const char* how;
    std::function<HANDLE(Gate*, DWORD*)> start;
    DWORD code;
  } cases[] = {
      {"return", [](Gate* g, DWORD* id) { return StartViaCreateThread(ReturnCode, g, id); }, 42},
      {"ExitThread", [](Gate* g, DWORD* id) { return StartViaCreateThread(CallExitThread, g, id); }, 7},
      {"_endthreadex", [](Gate* g, DWORD* id) { return StartViaBeginThreadEx(CallEndThreadEx, g, id); }, 9},
      {"_beginthreadex return", [](Gate* g, DWORD* id) { return StartViaBeginThreadEx(ReturnCode, g, id); }, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A new Gate for each case: an event still set from the case before would let the thread end
    // before the STILL_ACTIVE check.
    Gate gate;
    DWORD id = 0;
    HANDLE t = c.start(&gate, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A timeout of 0 only polls, so WAIT_TIMEOUT means the handle is not signalled yet.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(gate.go);
    // The limit of ten seconds turns a hang into a failure.
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(gate.seenId.load(), id);  // the id handed out is the one the thread sees
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(t);
  }
}

// On one CPU under SCHED_FIFO a new thread of the same priority runs only once its creator blocks, so a creator
// that waited for the new thread to start would find it already run by the time CreateThread returned.
TEST(Thread, CreatorGoesOnBeforeTheNewThreadHasRun) {
  struct Case {
    const char* how;
    std::function<HANDLE(Gate*, DWORD*)> start;
  } cases[] = {
      {"CreateThread", [](Gate* g, DWORD* id) { return StartViaCreateThread(ReturnCode, g, id); }},
      {"_beginthreadex", [](Gate* g, DWORD* id) { return StartViaBeginThreadEx(ReturnCode, g, id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Gate gate;
    DWORD id = 0;
    HANDLE t = nullptr;
    // Both start at values the checks below reject (0 and STILL_ACTIVE are expected), so a creator
    // that never filled them in cannot pass.
    DWORD seenAtReturn = 1, codeAtReturn = 0;
    int schedError = 0;
    // A thread of its own, so that the pinning and the real-time policy end with it and do not
    // stay on the thread running the other tests.
    std::thread creator([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      // With a second CPU allowed, the new thread could run beside its creator and the order would
      // prove nothing.
      CPU_SET(sched_getcpu(), &one);
      sched_param param{};
      param.sched_priority = 1;
      // The two calls report failure differently: sched_setaffinity sets errno,
      // pthread_setschedparam returns the error. If the first fails, the second is skipped,
      // schedError is still 0 and errno is taken instead.
      if (sched_setaffinity(0, sizeof one, &one) != 0 ||
          (schedError = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param)) != 0) {
        schedError = schedError ? schedError : errno;
        return;
      }
      t = c.start(&gate, &id);
      // Has to be read before the creator does anything that may block, since blocking would let
      // the new thread run and store its id.
      seenAtReturn = gate.seenId.load();
      GetExitCodeThread(t, &codeAtReturn);
      SetEvent(gate.go);  // only now may the new thread finish
    });
    // The join also makes the plain variables written by the creator readable here.
    creator.join();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's pthread_create waits until the new thread has started, so its creator cannot go on first.
    GTEST_SKIP() << "ThreadSanitizer makes every creator wait for its new thread";
#endif
    if (schedError != 0)
      GTEST_SKIP() << "no real-time scheduling here: " << strerror(schedError);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(seenAtReturn, 0u);  // the new thread had not run when its creator went on
    EXPECT_EQ(codeAtReturn, STILL_ACTIVE);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t), id);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(gate.seenId.load(), id);  // the id handed out before the thread ran is the one it sees
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
  }
}

DWORD WINAPI MarkRan(LPVOID p) {
  static_cast<std::atomic<bool>*>(p)->store(true);
  return 0;
}

// ResumeThread answers with the suspend count before the call: 1 for the thread created suspended,
// 0 once it is no longer suspended, even after it has ended.
TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  HANDLE t = CreateThread(nullptr, 0, MarkRan, &ran, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  // Gives a thread that started by mistake time to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

TEST(Thread, PriorityIsRecorded) {
  Gate gate;
  HANDLE t = CreateThread(nullptr, 0, ReturnCode, &gate, 0, nullptr);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_BELOW_NORMAL);
  // 5 lies between THREAD_PRIORITY_HIGHEST (2) and THREAD_PRIORITY_TIME_CRITICAL (15) and names no
  // level; the refusal must leave the earlier priority in place.
  EXPECT_FALSE(SetThreadPriority(t, 5));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  SetEvent(gate.go);
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
}

TEST(Thread, ThreadsOfOtherOriginHaveHandlesToo) {
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
  HANDLE real = nullptr;
  std::atomic<DWORD> id{0};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it. The duplicate
    // has to be made inside the thread to get a handle the test thread can wait on.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    id = GetCurrentThreadId();
    // Set after real and id are written, so the test thread may read both once its wait on ready
    // returns.
    SetEvent(ready);
    WaitForSingleObject(go, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_NE(id.load(), GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(real), id.load());
  EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(real, 10000), WAIT_OBJECT_0);  // a std::thread's handle is signalled at its end
  other.join();
  CloseHandle(real);
  CloseHandle(ready);
  CloseHandle(go);
}

TEST(Thread, TlsSlotsArePerThreadAndClearedByFree) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_TRUE(TlsSetValue(slot, &mine));
  std::thread([&] {
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    TlsSetValue(slot, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &theirs);
  }).join();
  // A stored nullptr and a failure look alike, so a successful TlsGetValue clears the last error.
  // The 5 put here shows that it really was cleared.
  SetLastError(5);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsSetValue(slot, &mine));
  EXPECT_FALSE(TlsFree(slot));
  // Getting the same index back relies on no other thread allocating a slot in between.
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, slot);                  // lowest free index reused...
  EXPECT_EQ(TlsGetValue(again), nullptr);  // ...without the old value
  TlsFree(again);
}

// Fixture: a manual clock for the duration of one test.
class ManualTime : public ::testing::Test {
 protected:
  // clock_ keeps ownership and SetClock gets a raw pointer, so the clock must stay alive for as
  // long as it is installed.
  void Start(uint64_t ms) {
    clock_ = std::make_unique<win::ManualClock>(ms);
    win::SetClock(clock_.get());
  }
  // Runs before the fixture's destructor frees clock_, so the installed pointer never dangles.
  void TearDown() override { win::SetClock(nullptr); }
  std::unique_ptr<win::ManualClock> clock_;
};

// The start is 2^32 - 5, or 0xFFFFFFFB. Ten ms later the 64-bit count is 2^32 + 5, whose low 32
// bits are 5, and 5 - 0xFFFFFFFB modulo 2^32 is 10.
TEST_F(ManualTime, GetTickCountWrapsAt32Bits) {
  Start((1ull << 32) - 5);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFFBu);
  clock_->Advance(10);
  EXPECT_EQ(GetTickCount(), 5u);
  EXPECT_EQ(GetTickCount64(), (1ull << 32) + 5);
  DWORD before = 0xFFFFFFFBu;
  EXPECT_EQ(GetTickCount() - before, 10u);  // unsigned differences survive the wrap
}

// 10,000,000 counts a second are 10,000 a millisecond: 2000 ms read as 20,000,000, and 1500 ms
// more add 15,000,000, which times 1000 over the frequency is 1500 again.
TEST_F(ManualTime, PerformanceCounterCounts100NsOfTheClock) {
  Start(2000);
  LARGE_INTEGER freq, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_EQ(freq.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  clock_->Advance(1500);
  QueryPerformanceCounter(&b);
  EXPECT_EQ(a.QuadPart, 2000 * 10000);
  EXPECT_EQ((b.QuadPart - a.QuadPart) * 1000 / freq.QuadPart, 1500);
}

TEST_F(ManualTime, SleepReturnsWhenTheClockReachesItsEnd) {
  Start(100);
  std::atomic<bool> done{false};
  uint64_t endedAt = 0;
  std::thread sleeper([&] {
    Sleep(1000);
    endedAt = clock_->NowMs();
    done = true;
  });
  // Small steps instead of one jump, because the sleeper may begin its Sleep after the clock has
  // already moved. If it begins at 150 it ends at 1150 or later, hence the lower bound of 1100 and
  // no exact value.
  while (!done) {
    clock_->Advance(25);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sleeper.join();
  EXPECT_GE(endedAt, 1100u);
  Sleep(0);  // a yield: returns without the clock moving
  EXPECT_TRUE(SwitchToThread());
}

// Ticks are 100 ns units since the start of 1601, so 789 ms show up as the final 7890000 of the
// third case.
TEST(Time, SystemTimeAndFileTimeConvertBothWays) {
  struct Case {
    SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
    uint64_t ticks;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
      {{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
  // Each entry breaks one limit: 29 February outside a leap year, month 13, hour 24, a year before
  // 1601, and 1000 ms.
  SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0},
                      {2000, 13, 0, 1, 0, 0, 0, 0},
                      {2000, 1, 0, 1, 24, 0, 0, 0},
                      {1600, 12, 0, 31, 0, 0, 0, 0},
                      {2000, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The top bit alone is 2^63, past what a signed 64-bit count can hold.
  FILETIME tooLarge{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

TEST(Time, LocalTimeFollowsTheZoneAtThatMoment) {
  // The rule is spelled out, so no zone database is needed: one hour ahead of UTC, two from the
  // last Sunday in March to the last Sunday in October. Noon UTC is thus 13 in January and 14 in
  // July.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  struct Case {
    SYSTEMTIME utc;
    WORD localHour;
  } cases[] = {{{2023, 1, 0, 15, 12, 0, 0, 0}, 13}, {{2023, 7, 0, 15, 12, 0, 0, 0}, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc.wMonth);
    FILETIME utc, local, back;
    ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    SYSTEMTIME st;
    FileTimeToSystemTime(&local, &st);
    EXPECT_EQ(st.wHour, c.localHour);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(back.dwLowDateTime, utc.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, utc.dwHighDateTime);
  }

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Ticks to seconds, less the 11644473600 seconds from 1601 to 1970.
  int64_t unixNow = int64_t(((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000000) - 11644473600;
  EXPECT_LE(std::llabs(unixNow - int64_t(time(nullptr))), 2);
  SYSTEMTIME sys, loc;
  GetSystemTime(&sys);
  GetLocalTime(&loc);
  // Adding 24 keeps the difference positive across midnight: 23 in UTC and 0 local give (0 - 23 +
  // 24) % 24 = 1.
  int diff = (loc.wHour - sys.wHour + 24) % 24;
  EXPECT_TRUE(diff == 1 || diff == 2) << diff;
}

}  // namespace
