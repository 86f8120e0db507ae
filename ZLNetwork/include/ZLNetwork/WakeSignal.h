#pragma once
// An auto-reset wake-up between two threads of the transport (the socket loop and the manager's dispatch thread,
// a stop and the timer thread). It sleeps on a futex of its own: Set is one atomic exchange unless a thread is
// asleep in Wait, and only then a wake-up call. (A condition variable costs the woken thread another system call:
// the mutex it takes back on waking counts as contended, so its release always calls the kernel.) Kept apart from
// the platform's kernel events, which serve waits on many objects at once.
//
// A producer that is about to Set (the socket loop when a pass begins with ready sockets) may Announce it: a
// sleeping waiter is woken at once, so that its wake-up overlaps the producer's work, and it then waits awake for
// the Set, at most kMaxAwakeUs and no longer than until the producer Withdraws (a pass that posted nothing).
#include <ZLNetwork/noncopyable.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace fund {

class WakeSignal : public noncopyable {
 public:
  // The longest a waiter stays awake for an announced Set; a pass of the socket loop takes a few microseconds.
  static constexpr int kMaxAwakeUs = 50;

  void Set() {
    if (m_set.exchange(1) == 0) {
      m_announced.store(false, std::memory_order_release);
      if (m_sleeping.load() > 0)
        Wake();
    }
  }

  // A Set is expected soon: wakes a waiter that sleeps. Nothing to do when none sleeps (it is busy, and looks
  // for work before it waits again).
  void Announce() {
    if (m_sleeping.load() == 0 || m_set.load() != 0)
      return;
    m_announced.store(true, std::memory_order_release);
    Wake();
  }

  // The announced Set does not come after all.
  void Withdraw() {
    if (m_announced.load(std::memory_order_relaxed))
      m_announced.store(false, std::memory_order_release);
  }

  // The waiter is awake for an announced Set: a Set now costs no system call.
  bool Spinning() const { return m_spinning.load(std::memory_order_acquire); }

  // True when set (and resets it), false after `ms` without a Set.
  bool Wait(unsigned ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (m_set.exchange(0) != 0)
        return true;
      if (m_announced.load(std::memory_order_acquire)) {
        AwaitAnnounced();
        continue;
      }
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0))
        return m_set.exchange(0) != 0;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec rel{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      m_sleeping.fetch_add(1);
      // Returns at once when a Set came after the look above; a Set after this call wakes it.
      syscall(SYS_futex, reinterpret_cast<int*>(&m_set), FUTEX_WAIT_PRIVATE, 0, &rel, nullptr, 0);
      m_sleeping.fetch_sub(1);
    }
  }

 private:
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");

  void Wake() { syscall(SYS_futex, reinterpret_cast<int*>(&m_set), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

  // Awake until the Set, the Withdraw or the bound. No new Announce comes meanwhile: it is made only to a
  // sleeping waiter.
  void AwaitAnnounced() {
    m_spinning.store(true, std::memory_order_release);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kMaxAwakeUs);
    for (unsigned i = 0; !m_set.load(std::memory_order_acquire) && m_announced.load(std::memory_order_acquire);
         ++i) {
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until)
        break;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    m_spinning.store(false, std::memory_order_release);
    m_announced.store(false, std::memory_order_release);
  }

  // 1 while set: the futex word.
  std::atomic<int> m_set{0};
  std::atomic<int> m_sleeping{0};
  std::atomic<bool> m_announced{false};
  std::atomic<bool> m_spinning{false};
};

}  // namespace fund
