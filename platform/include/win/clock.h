#pragma once
// The one source of time for everything time-based (tick counts, waits with a time-out, Sleep, timers).
// Tests install a ManualClock and move time forward by hand, so nothing has to sleep to see a time-out.
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace win {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale (never goes back).
  virtual uint64_t NowMs() = 0;
  // Nanoseconds on the same scale, for the performance counter.
  virtual uint64_t NowNs() { return NowMs() * 1000000ull; }
  // True for the real clock: a timed wait may then sleep on the system's clock until its deadline.
  virtual bool IsReal() const { return false; }
};

// A clock that moves only when told. Every timed wait of the platform re-checks its deadline when it moves.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t startMs = 0) : now_(startMs) {}
  uint64_t NowMs() override { return now_.load(); }
  void Advance(uint64_t ms);
  // Moves the clock forward to `ms` (never back).
  void Set(uint64_t ms);
  // Puts the clock at `ms`, back or forward: only for a clock that nobody is waiting on.
  void Reset(uint64_t ms) { now_.store(ms); }

 private:
  std::atomic<uint64_t> now_;
};

// Installs `clock` for the whole process (nullptr restores the real clock). The caller keeps ownership; the clock
// must outlive every thread that may still read it (a pooled thread, a listener), so a test that cannot be sure
// of that uses InstallManualClock.
void SetClock(Clock* clock);
// Installs the process's own manual clock, which is never destroyed, at `startMs`, and returns it.
ManualClock& InstallManualClock(uint64_t startMs = 0);
Clock& GetClock();
inline uint64_t NowMs() { return GetClock().NowMs(); }

// Waits on `cv` until `pred()` holds or the clock reaches `deadlineMs` (UINT64_MAX: no deadline). Follows the
// installed clock: with a manual clock the wait re-checks whenever the clock moves. Returns pred().
template <class Pred>
bool WaitUntilMs(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineMs, Pred pred);

template <class Pred>
bool WaitUntilMs(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t deadlineMs, Pred pred) {
  while (!pred()) {
    Clock& clock = GetClock();
    uint64_t now = clock.NowMs();
    if (deadlineMs != UINT64_MAX && now >= deadlineMs)
      return pred();
    if (clock.IsReal()) {
      if (deadlineMs == UINT64_MAX)
        cv.wait(lock);
      else
        cv.wait_for(lock, std::chrono::milliseconds(deadlineMs - now));
    } else {
      // A manual clock cannot notify a condition variable it does not know: re-check it often.
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace win
