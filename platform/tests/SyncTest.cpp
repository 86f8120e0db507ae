/*
 * Checks Win32 waits, events, mutexes, semaphores, critical sections and interlocked operations on
 * a POSIX system. Tests on BothKinds run twice, once with unnamed objects and once with named
 * ones. Ownership is checked from a second thread, because a mutex or critical section lets its
 * owner in again. The tests across processes start a helper that holds or sets a named object,
 * talk to it through pipes and may kill it. Most checks use a zero timeout, which asks for the
 * present state without blocking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <win/clock.h>
#include <win/sync.h>
#include <win/thread.h>

#include "testing/TestHome.h"

// POSIX leaves this declaration to the program; Holder passes it on so that the helper gets this
// process's environment.
extern char** environ;

namespace {

// A name no other test process uses.
std::wstring UniqueName(const char* what) {
  // The process id separates test processes running side by side and the counter separates names
  // within one, as in "vocora-test-any-4242-0". Characters are widened one by one, so `what` has
  // to be plain ASCII.
  static std::atomic<int> n{0};
  std::string s = std::string("vocora-test-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
  return std::wstring(s.begin(), s.end());
}

// Waits (real time, bounded) until `pred` holds.
template <class Pred>
bool Eventually(Pred pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    // Looked at only after the predicate has failed, so the predicate is tried at least once even
    // with a bound of 0.
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Most behaviours hold alike for unnamed (in-process) and named (shared-memory) objects.
class BothKinds : public ::testing::TestWithParam<bool> {
 protected:
  // Null makes the object unnamed. Otherwise each call gives a fresh name, even for the same
  // `what`, so two objects in one test never turn into one. The pointer lives as long as the
  // fixture's names_.
  const wchar_t* Name(const char* what) {
    if (!GetParam())
      return nullptr;
    names_.push_back(UniqueName(what));
    return names_.back().c_str();
  }
  std::vector<std::wstring> names_{};

 public:
  // Up to 16 names the vector does not reallocate, so pointers handed out earlier by Name() stay
  // valid. A test that needs more has to raise this.
  BothKinds() { names_.reserve(16); }
};
INSTANTIATE_TEST_SUITE_P(Sync, BothKinds, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "Named" : "Unnamed";
});

TEST_P(BothKinds, WaitAnyGivesTheIndexOfTheSignalledHandle) {
  HANDLE events[6];
  for (HANDLE& e : events)
    e = CreateEventW(nullptr, FALSE, FALSE, Name("any"));
  for (DWORD i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(SetEvent(events[i]));
    // One event is signalled at a time, so the index has to be i and cannot come from a neighbour.
    EXPECT_EQ(WaitForMultipleObjects(6, events, FALSE, 0), WAIT_OBJECT_0 + i);
    EXPECT_EQ(WaitForMultipleObjects(6, events, FALSE, 0), WAIT_TIMEOUT);  // auto-reset: taken by the wait
  }
  for (HANDLE e : events)
    CloseHandle(e);
}

TEST_P(BothKinds, AutoResetWakesExactlyOneWaiterManualResetWakesAll) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    HANDLE ev = CreateEventW(nullptr, manual, FALSE, Name("wake"));
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
      waiters.emplace_back([&] {
        if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0)
          ++woke;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both waiting
    SetEvent(ev);
    ASSERT_TRUE(Eventually([&] { return woke >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong second wake-up
    EXPECT_EQ(woke.load(), manual ? 2 : 1);
    // Lets the second auto-reset waiter go, so that join() does not sit out its 10 second timeout.
    // For the manual-reset event, still signalled, this changes nothing.
    SetEvent(ev);
    for (auto& t : waiters)
      t.join();
    EXPECT_EQ(woke.load(), 2);
    CloseHandle(ev);
  }
}

TEST_P(BothKinds, WaitAllTakesNothingUntilEverythingIsSignalled) {
  // The one object not signalled comes last, after two that a wait could take.
  HANDLE h[3] = {CreateSemaphoreW(nullptr, 1, 1, Name("all")), CreateMutexW(nullptr, FALSE, Name("all")),
                 CreateEventW(nullptr, FALSE, FALSE, Name("all"))};
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_TIMEOUT);
  // Asked from another thread because the mutex is recursive: this thread could take it again even
  // if the failed wait had kept it.
  std::thread([&] {  // neither the semaphore's count nor the mutex was taken
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_OBJECT_0);
    ReleaseMutex(h[1]);
  })
      .join();
  EXPECT_FALSE(ReleaseSemaphore(h[0], 1, nullptr));  // still at its maximum of 1
  SetEvent(h[2]);
  // Success of a wait for all takes the semaphore's count, the mutex and the auto-reset event
  // together, which the next lines check one by one.
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);  // each one taken
  EXPECT_EQ(WaitForSingleObject(h[2], 0), WAIT_TIMEOUT);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(ReleaseMutex(h[1]));
  for (HANDLE x : h)
    CloseHandle(x);
}

TEST_P(BothKinds, SemaphoreCountsUpToItsMaximum) {
  // A value no release reports, so the checks below prove that it was written.
  LONG prev = -1;
  HANDLE s = CreateSemaphoreW(nullptr, 0, 2, Name("sem"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 0);
  // The count is 1, and adding 2 would make 3 against a maximum of 2. The whole release is refused
  // instead of being cut down to the one that fits.
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(prev, 1);  // the failed release changed nothing
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);

  // One release brings the count to 0x7FFFFFFF, the largest LONG; adding another in signed
  // arithmetic would overflow.
  HANDLE big = CreateSemaphoreW(nullptr, 0x7FFFFFFE, 0x7FFFFFFF, Name("big"));
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(ReleaseSemaphore(big, 1, &prev));
  EXPECT_EQ(prev, 0x7FFFFFFE);
  EXPECT_FALSE(ReleaseSemaphore(big, 1, nullptr));  // no overflow past the largest maximum
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(big);
}

TEST(Sync, SemaphoreCreationChecksItsCounts) {
  // The maximum must be at least 1 and the initial count between 0 and the maximum, so 3 of 3
  // passes and 4 of 3 does not.
  struct Case {
    LONG initial, maximum;
    bool ok;
  } cases[] = {{0, 0x7FFFFFFF, true}, {3, 3, true}, {4, 3, false}, {-1, 3, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    HANDLE s = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    EXPECT_EQ(s != nullptr, c.ok);
    if (s)
      CloseHandle(s);
    else
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_P(BothKinds, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  // Owned once from creation and once more by the wait below, so it takes two releases to free it
  // and a third one fails.
  HANDLE m = CreateMutexW(nullptr, TRUE, Name("rec"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owned twice now
  std::thread([&] {
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); }).join();  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
  }).join();
  CloseHandle(m);
}

// Ends while owning the mutex, which is what abandons it. The wait's result becomes the thread's
// exit code, so the test can tell that the mutex really was taken.
DWORD WINAPI TakeAndEnd(LPVOID m) {
  return WaitForSingleObject(static_cast<HANDLE>(m), 0);
}

TEST_P(BothKinds, MutexIsAbandonedWhenItsOwnerThreadEnds) {
  // The event is never signalled. It is there to put the mutex at index 1, so the result has to be
  // WAIT_ABANDONED_0 + 1 and shows that the index is added.
  HANDLE h[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateMutexW(nullptr, FALSE, Name("aband"))};
  // Owner threads of both origins: std::thread and CreateThread.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      std::thread([&] { EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_OBJECT_0); }).join();
    } else {
      HANDLE t = CreateThread(nullptr, 0, TakeAndEnd, h[1], 0, nullptr);
      ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
      // WAIT_OBJECT_0 is 0, so starting at 1 makes sure the code was filled in.
      DWORD code = 1;
      GetExitCodeThread(t, &code);
      EXPECT_EQ(code, WAIT_OBJECT_0);
      CloseHandle(t);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 10000), WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_OBJECT_0);  // owned now, no longer abandoned
    // Two releases for two waits: the one that reported abandonment gave ownership as well. The
    // next round needs the mutex free.
    EXPECT_TRUE(ReleaseMutex(h[1]));
    EXPECT_TRUE(ReleaseMutex(h[1]));
  }
  CloseHandle(h[0]);
  CloseHandle(h[1]);
}

TEST_P(BothKinds, WaitTimesOutOnTheManualClock) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, Name("clock"));
  // Starts at 5000, so a wait of 3000 cannot end before 8000 on this clock. Steps made before the
  // waiter begins only move its end later, hence the check for at least 8000.
  win::ManualClock clock(5000);
  win::SetClock(&clock);
  std::atomic<bool> done{false};
  DWORD result = 0;
  uint64_t endedAt = 0;
  // `result` and `endedAt` are read after join() and can be plain; `done` is polled while the
  // thread runs and has to be atomic.
  std::thread waiter([&] {
    result = WaitForSingleObject(ev, 3000);
    endedAt = clock.NowMs();
    done = true;
  });
  // Time stands still for the waiter unless this loop moves it on. It takes at least 60 steps of
  // 50 to cover the timeout.
  while (!done) {
    clock.Advance(50);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  waiter.join();
  // Uninstalled after the waiter has ended, as it reads the clock, and before `clock` goes out of
  // scope.
  win::SetClock(nullptr);
  EXPECT_EQ(result, WAIT_TIMEOUT);
  EXPECT_GE(endedAt, 8000u);
  CloseHandle(ev);
}

TEST(Sync, InvalidHandlesAndCountsFail) {
  // Manual-reset and signalled from the start, so waits on it succeed again and again without
  // using it up.
  HANDLE good = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  struct Case {
    const char* what;
    HANDLE h;
  } cases[] = {{"null", nullptr}, {"closed", closed}, {"made up", reinterpret_cast<HANDLE>(0x7ff0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE pair[2] = {good, c.h};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);  // even though `good` is signalled
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(c.h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // One more than the 64 handles a wait accepts. The same handle fills each place, which a wait
  // for any one of them permits.
  HANDLE many[65];
  for (HANDLE& h : many)
    h = good;
  for (DWORD count : {0u, 65u}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(count, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(WaitForMultipleObjects(64, many, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(good));  // an event is not a mutex
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(good);
}

TEST(Sync, ObjectLivesWhileAnyHandleOrWaiterHoldsIt) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(ev, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(CloseHandle(ev));  // the waiter and `dup` still hold the object
  // The closed value is refused at once although the object behind it is still alive through
  // `dup`.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
  ASSERT_TRUE(SetEvent(dup));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(dup));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));  // a pseudo-handle: nothing to close
}

TEST(Sync, NamedObjectsShareOneNamespacePerUser) {
  std::wstring name = UniqueName("ns");
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(a, nullptr);
  // After a successful creation the last error still carries news: ERROR_SUCCESS for a new object,
  // ERROR_ALREADY_EXISTS for one that was there.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The bare name and both prefixed forms reach one object. Had b's own arguments counted, it
  // would start signalled and its first wait would succeed.
  for (std::wstring alias : {name, L"Global\\" + name, L"Local\\" + name}) {
    HANDLE b = CreateEventW(nullptr, FALSE, TRUE, alias.c_str());  // arguments of an existing object are ignored
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    ResetEvent(b);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    CloseHandle(b);
  }
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);

  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);  // the name is an event's
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The handles from the loop and from OpenEventW are closed by now, so this is the last one and
  // the name goes with it.
  CloseHandle(a);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);  // freed with its last handle
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(m);
}

// A helper process holding a named object; stdin and stdout are pipes to this test.
class Holder {
 public:
  Holder(const char* kind, const std::wstring& name) {
    int in[2], out[2];
    // Close-on-exec keeps the pipes' own descriptors out of the helper; the copies made by dup2 as
    // 0 and 1 do pass. If the helper inherited in[1], it would hold its own stdin open and never
    // see it end.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string program = vocora::testing::ProgramDir() + "/named_holder";
    std::string narrow(name.begin(), name.end());
    char* argv[] = {program.data(), const_cast<char*>(kind), narrow.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The helper's ends are of no use here. With out[1] left open, ReadLine() would not see the
    // end of the output when the helper dies.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Holder() {
    // Has to come before Reap(), which would otherwise wait for a helper that is itself waiting
    // for input.
    close(stdin_);  // the helper ends when its stdin closes
    close(stdout_);
    Reap();
  }
  // The helper's line, or "" when none came within a generous bound.
  std::string ReadLine() {
    std::string line;
    char c;
    // The 10 seconds apply to each character, not to the line. When the output ends, read() gives
    // 0 and whatever has arrived is returned without a newline.
    pollfd p{stdout_, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(stdout_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    // Waits for the process to be gone, so checks made after Kill() never race with a helper still
    // dying.
    Reap();
  }

 private:
  void Reap() {
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
    // Marks the helper as reaped, so the destructor does nothing more after Kill(). Passing -1 to
    // waitpid() would wait for any child.
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

TEST(SyncAcrossProcesses, MutexOfAKilledHolderIsAbandoned) {
  std::wstring name = UniqueName("killed");
  Holder child("mutex", name);
  // Reading the line first makes sure that the helper has got its mutex before this process looks
  // at it.
  ASSERT_EQ(child.ReadLine(), "ready 0");
  HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());  // exists: initial ownership is not given
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  child.Kill();
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // consistent again
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(SyncAcrossProcesses, NamedEventSetByAnotherProcess) {
  std::wstring name = UniqueName("event");
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(ev, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  // The waiter and the helper may come in either order: an auto-reset event stays signalled until
  // a wait takes it.
  std::thread waiter([&] { result = WaitForSingleObject(ev, 10000); });
  Holder child("event", name);
  EXPECT_EQ(child.ReadLine(), "set");
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // auto-reset across processes too
  CloseHandle(ev);
}

TEST(SyncAcrossProcesses, NameIsFreedWhenItsLastHolderIsKilled) {
  std::wstring name = UniqueName("freed");
  Holder child("mutex", name);
  ASSERT_EQ(child.ReadLine(), "ready 0");
  HANDLE seen = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(seen, nullptr);
  // Left open, this handle would keep the name alive and the test would prove nothing about the
  // killed helper.
  CloseHandle(seen);  // the child is the only holder again
  child.Kill();
  // SIGKILL gives the helper no chance to close its handle, so the name has to be freed without
  // its help.
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(m));  // a new mutex, owned from its creation
  CloseHandle(m);
}

TEST(Sync, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The second entry by this thread, so one leave is not enough to let another thread in.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  LeaveCriticalSection(&cs);
  std::thread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
  }).join();

  // Deliberately not atomic: if two threads were ever inside together, increments could be lost
  // and the total fall short of 4 × 10000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(Sync, InterlockedOperationsReturnWhatWin32Returns) {
  // Increment and decrement return the new value, the exchange calls the old one. Adding 10 to 5
  // returns 5 and leaves 15, which the next exchange returns while storing 1.
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
  EXPECT_EQ(InterlockedExchange(&v, 1), 15);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 2), 1);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 1);
  EXPECT_EQ(v, 9);
  int a, b;
  PVOID volatile p = &a;
  // The comparand is null but p holds &a, so nothing is stored and the next call still finds &a.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, nullptr), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
  EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
  EXPECT_EQ(p, nullptr);

  LONG volatile shared = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k)
        InterlockedIncrement(&shared);
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(shared, 40000);
}

}  // namespace
