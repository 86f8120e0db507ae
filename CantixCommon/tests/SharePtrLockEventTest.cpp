/*
 * The thread helpers are checked here: shared pointers by counting live objects, and locks,
 * events, semaphores and named mutexes by their return codes. Waits mostly use a zero time-out, so
 * a wrong state shows up as a code and not as a hang. Where ownership belongs to a thread, a
 * second thread does the asking.
 */
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPEvent.h>
#include <CantixCommon/CZLPMutex.h>
#include <CantixCommon/CZLPMutexRun.h>
#include <CantixCommon/CZLPSemaphore.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The counter is static and tests compare it with absolute numbers, so each test has to end with
// no object alive. A plain int is enough, as objects are made and destroyed while no other thread
// touches it.
struct Tracked {
  static int alive;
  Tracked() { ++alive; }
  virtual ~Tracked() { --alive; }
};
int Tracked::alive = 0;

TEST(CZLPSharePtr, AssigningNullReleasesAndTheSamePointerChangesNothing) {
  CZLPSharePtr<Tracked> holder;
  Tracked* raw = new Tracked;
  holder = raw;
  holder = raw;  // the held pointer again: still one count, nothing freed
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_TRUE(holder.IsValid());
  // The cast selects the raw pointer assignment. Had the repeated assignment above counted twice,
  // the object would survive this line.
  holder = static_cast<Tracked*>(nullptr);
  EXPECT_EQ(Tracked::alive, 0);
  EXPECT_FALSE(holder.IsValid());
}

TEST(CZLPSharePtr, ReleaseDropsOnlyThisHoldersShare) {
  CZLPSharePtr<Tracked> empty;
  EXPECT_EQ(empty.Release(), -1);
  EXPECT_FALSE(empty.IsValid());

  CZLPSharePtr<Tracked> a;
  a = new Tracked;
  CZLPSharePtr<Tracked> b(a);
  CZLPSharePtr<Tracked> c;
  c = b;
  // Release returns the shares left, or -1 for an empty holder. Three holders go to 2 here, b = c
  // leaves that alone, and the later calls give 1 and 0.
  EXPECT_EQ(a.Release(), 2);
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_EQ(b.Get(), c.Get());
  b = c;  // same object: no change
  EXPECT_EQ(b.Release(), 1);
  EXPECT_EQ(c.Release(), 0);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(CZLPSharePtr, ArrayHolderFreesWithDeleteArray) {
  {
    // The second template argument selects delete[] and the third a thread-safe count. All three
    // destructors must run for the counter to return to 0.
    CZLPSharePtr<Tracked, 1, 0> buffer;
    buffer = new Tracked[3];
    EXPECT_EQ(Tracked::alive, 3);
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(CZLPSharePtr, ThreadSafeCopiesOnManyThreadsFreeOnce) {
  CZLPSharePtr<Tracked, 0, 1> shared;
  shared = new Tracked;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The capture takes each thread's share before the thread starts, and mutable keeps it
    // non-const inside. Those shares are gone after the joins, so shared holds the last one and
    // its Release returns 0.
    threads.emplace_back([copy = shared]() mutable {
      for (int i = 0; i < 1000; ++i) {
        CZLPSharePtr<Tracked, 0, 1> more(copy);
        CZLPSharePtr<Tracked, 0, 1> other;
        other = more;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(Tracked::alive, 1);
  EXPECT_EQ(shared.Release(), 0);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(CZLPCritSec, RecursiveForItsOwnerAndRefusedToOthers) {
  CZLPCritSec cs;
  CZLPAutoLock<CZLPCritSec> outer(&cs);
  EXPECT_NE(cs.TryLock(), 0);  // recursive
  // Undoes just the TryLock. The outer lock still holds the section, so the other thread must be
  // refused.
  cs.Unlock();
  BOOL other = TRUE;
  std::thread([&] { other = cs.TryLock(); }).join();
  EXPECT_EQ(other, 0);
  CZLPAutoLock<CZLPCritSec> nothing(nullptr);  // a null lock does nothing
}

// Makes an event whose creation fails: the name belongs to a mutex.
struct NullEvent {
  // Members are built in declaration order, so the mutex has to come first to take the name. Win32
  // events and mutexes share one namespace, which makes the event's creation fail.
  CZLPMutex owner{L"threadkit-null-event"};
  CZLPEvent event{FALSE, FALSE, L"threadkit-null-event"};
};

TEST(CZLPEvent, NullHandleInTheListReturnsItsIndexAtOnce) {
  CZLPEvent ev;
  CZLPEvent h2;
  // Nothing is signalled and the wait has no limit: only the null-handle rule can return.
  EXPECT_EQ(ev.Wait(nullptr, h2.Get(), INFINITE), 1u);
  // Positions count the event's own handle as 0 and the listed ones from 1. WAIT_OBJECT_0 is 0, so
  // a missing handle gives the same code as a signalled one at that position.
  EXPECT_EQ(ev.Wait(h2.Get(), nullptr, INFINITE), 2u);
  EXPECT_EQ(ev.Wait(h2.Get(), h2.Get(), h2.Get(), h2.Get(), nullptr, INFINITE), 5u);
  EXPECT_EQ(ev.Wait(nullptr, nullptr, INFINITE), 1u);  // only the first missing one counts

  NullEvent broken;
  ASSERT_EQ(broken.event.Get(), nullptr);
  EXPECT_EQ(broken.event.Wait(INFINITE), 0u);
  EXPECT_EQ(broken.event.Wait(nullptr, h2.Get(), INFINITE), 0u);
  broken.event.Set();  // no-ops on a null handle
  broken.event.Reset();
}

TEST(CZLPEvent, WaitCodesWithAllHandlesPresent) {
  CZLPEvent ev;
  CZLPEvent manual(TRUE, FALSE);
  CZLPEvent h2;
  EXPECT_EQ(ev.Wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(ev.Wait(manual.Get(), h2.Get(), 0), WAIT_TIMEOUT);
  h2.Set();
  EXPECT_EQ(ev.Wait(manual.Get(), h2.Get(), 0), WAIT_OBJECT_0 + 2);
  ev.Set();
  manual.Set();
  // Both are signalled and the lowest position wins. That wait resets ev, so the same call next
  // reports the manual event at 1, which stays set until Reset.
  EXPECT_EQ(ev.Wait(manual.Get(), 0), WAIT_OBJECT_0);  // auto reset: taken
  EXPECT_EQ(ev.Wait(manual.Get(), 0), WAIT_OBJECT_0 + 1);
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
}

TEST(CZLPSemaphore, DefaultStartsAtZeroAndRisesToTheMaximum) {
  CZLPSemaphore sem;
  EXPECT_EQ(sem.Wait(0), WAIT_TIMEOUT);
  // Goes from 0 to the largest LONG in one step; one more is refused and the count stays usable.
  EXPECT_TRUE(sem.Inc(0x7FFFFFFF));
  EXPECT_FALSE(sem.Inc(1));
  EXPECT_EQ(sem.Wait(0), WAIT_OBJECT_0);
  CZLPEvent stop;
  stop.Set();
  // The stop event is set too, but the semaphore comes first in the wait, so its code is returned.
  EXPECT_EQ(sem.Wait(stop, 0), WAIT_OBJECT_0);
}

TEST(CZLPMutexRun, SecondHolderSeesTheFirstUntilItGoes) {
  const wchar_t* name = L"threadkit-run-test";
  auto first = std::make_unique<CZLPMutexRun>();
  EXPECT_TRUE(first->SetRunName(name));
  EXPECT_FALSE(first->HasRun());
  EXPECT_FALSE(first->SetRunName(name));
  EXPECT_FALSE(CZLPMutexRun().SetRunName(nullptr));

  // A Win32 mutex admits its owning thread again, so another holder has to be tried from a
  // different thread.
  auto onOtherThread = [name] {
    bool hasRun = false;
    std::thread([&] {
      CZLPMutexRun other;
      other.SetRunName(name);
      hasRun = other.HasRun();
    }).join();
    return hasRun;
  };
  EXPECT_TRUE(onOtherThread());
  // Destroying the holder gives up the name, so the next one no longer finds it running.
  first.reset();
  EXPECT_FALSE(onOtherThread());
}

}  // namespace
