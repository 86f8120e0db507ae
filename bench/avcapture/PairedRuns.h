#pragma once
// Times two programs as whole processes, fairly: one warm-up run each, then three pairs with the order alternating
// (ours first, then theirs first, then ours first). Each pair gives a ratio of their time to ours (above 1: ours
// is faster); the report prints the times, the ratios' minimum, median and maximum, and the load average.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../bemo/BenchReport.h"

extern char** environ;

namespace avbench {

// Seconds from spawn to exit, -1 when the program failed.
inline double RunTimed(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Side {
  const char* name;
  std::vector<std::string> args;
  std::function<void()> prepare;  // before every run, not timed (fresh input, no old output)
};

inline double RunSide(const Side& side) {
  if (side.prepare)
    side.prepare();
  return RunTimed(side.args);
}

// False when a run failed.
inline bool ComparePaired(const char* job, const Side& ours, const Side& theirs) {
  if (RunSide(ours) < 0 || RunSide(theirs) < 0)
    return false;
  std::vector<double> ratios;
  for (int pair = 0; pair < 3; ++pair) {
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = RunSide(ours);
      b = RunSide(theirs);
    } else {
      b = RunSide(theirs);
      a = RunSide(ours);
    }
    if (a <= 0 || b <= 0)
      return false;
    printf("%s pair %d: %-14s %.3f s   %-14s %.3f s   ratio %.2f\n", job, pair + 1, ours.name, a, theirs.name, b, b / a);
    ratios.push_back(b / a);
  }
  const std::string what = std::string("ours/") + theirs.name + " (" + job + ", runs alternated)";
  bemobench::PrintRatio(what.c_str(), ratios);
  return true;
}

}  // namespace avbench
