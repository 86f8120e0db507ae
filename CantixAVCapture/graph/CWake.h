#pragma once
// Wakes a worker thread from an audio callback: Notify is one atomic add and one futex wake, so it never blocks,
// allocates or takes a lock. The worker reads Seq() before looking for work and waits with that value, so a
// Notify that comes in between is never lost.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

class CWake {
 public:
  uint32_t Seq() const { return m_seq.load(std::memory_order_acquire); }
  void Notify() {
    m_seq.fetch_add(1, std::memory_order_acq_rel);
    syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Until a Notify after `seen`, or `ms` milliseconds.
  void Wait(uint32_t seen, int ms) {
    struct timespec ts {};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (Seq() == seen)
      syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
  }

 private:
  uint32_t* Word() { return reinterpret_cast<uint32_t*>(&m_seq); }
  std::atomic<uint32_t> m_seq{0};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};
