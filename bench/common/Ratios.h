#pragma once
// What every benchmark prints beside a ratio: min / median / max over paired runs, whether the two sides took
// turns, and the load average, with the range of the 1-minute load seen while measuring. Also the CPU load to
// measure beside: stress-ng with a worker on every core.
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

namespace vocora::bench {

inline double OneMinuteLoad() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  return load[0];
}

// The 1-minute load at the start and end of each measured run, for the range printed beside the ratios.
struct LoadSeen {
  double low = 1e9, high = 0;
  void Sample() {
    const double l = OneMinuteLoad();
    low = std::min(low, l);
    high = std::max(high, l);
  }
  static LoadSeen& Global() {
    static LoadSeen seen;
    return seen;
  }
};
inline void SampleLoad() { LoadSeen::Global().Sample(); }

// Round r runs ours first when r is even and the peer first when it is odd.
inline bool OursFirst(int round) { return round % 2 == 0; }

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum class Turns { kAlternated, kNotAlternated };

// "ratio <what> = median (min a, max b over n runs, alternated)  [goal >= g: met]  load average x y z (1-min
// load l-h while measuring)". A goal of 0 prints none.
inline void PrintRatio(const std::string& what, std::vector<double> ratios, Turns turns, double goal = 0) {
  if (ratios.empty()) {
    std::printf("ratio %s: no runs\n", what.c_str());
    return;
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("ratio %s = %.2f (min %.2f, max %.2f over %zu runs, %s)", what.c_str(), median, ratios.front(),
              ratios.back(), ratios.size(), turns == Turns::kAlternated ? "alternated" : "not alternated");
  if (goal > 0) std::printf("  goal >= %.2f: %s", goal, median >= goal ? "met" : "NOT met");
  std::printf("  load average %.2f %.2f %.2f", load[0], load[1], load[2]);
  const LoadSeen& seen = LoadSeen::Global();
  if (seen.high > 0) std::printf(" (1-min %.1f-%.1f while measuring)", seen.low, seen.high);
  std::printf("\n");
  std::fflush(stdout);
}

// A CPU load on every core while it lives: `stress-ng --cpu 0` in a process group of its own, ended through
// that group (its workers with it), and told to end should this process die first. Running() is false when
// stress-ng could not be started.
class CpuLoad {
 public:
  CpuLoad() {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      execlp("stress-ng", "stress-ng", "--cpu", "0", "--quiet", "--timeout", "900s", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) pid_ = 0;
    if (pid_) setpgid(pid_, pid_);
    // Let the workers start before anything is measured.
    if (pid_) usleep(1500 * 1000);
  }
  ~CpuLoad() {
    if (!pid_) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;
  bool Running() const {
    int status = 0;
    return pid_ && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = 0;
};

// Under callgrind, the counts of a stretch of work alone: run with --instr-atstart=no, and this starts the
// instrumentation of every thread (the counts at exit then hold the stretch and the little that follows). A no-op
// outside valgrind (and without its header).
inline void CallgrindStart() {
#if __has_include(<valgrind/callgrind.h>)
  CALLGRIND_ZERO_STATS;
  CALLGRIND_START_INSTRUMENTATION;
#endif
}

}  // namespace vocora::bench
