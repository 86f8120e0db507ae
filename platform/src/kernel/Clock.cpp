#include <win/clock.h>

#include <time.h>

namespace win {
namespace {

class RealClock : public Clock {
 public:
  uint64_t NowMs() override { return NowNs() / 1000000ull; }
  uint64_t NowNs() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  }
  bool IsReal() const override { return true; }
};

// Never destroyed: threads that outlive main (a device monitor, a pooled thread) still read the time while the
// process's statics go.
Clock& TheRealClock() {
  static RealClock* clock = new RealClock();
  return *clock;
}
// nullptr: the real clock.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

void ManualClock::Advance(uint64_t ms) { now_.fetch_add(ms); }

void ManualClock::Set(uint64_t ms) {
  // Monotonic: a manual clock never goes back.
  uint64_t cur = now_.load();
  while (ms > cur && !now_.compare_exchange_weak(cur, ms)) {
  }
}

void SetClock(Clock* clock) { g_clock.store(clock); }
Clock& GetClock() {
  Clock* clock = g_clock.load();
  return clock ? *clock : TheRealClock();
}

ManualClock& InstallManualClock(uint64_t startMs) {
  static ManualClock* clock = new ManualClock();  // lives to process exit on purpose
  clock->Reset(startMs);
  SetClock(clock);
  return *clock;
}

}  // namespace win
