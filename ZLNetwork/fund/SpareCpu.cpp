#include <ZLNetwork/SpareCpu.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fund {

namespace {

std::atomic<int> g_forced{-1};
std::atomic<int64_t> g_lookedAt{-1000000};
std::atomic<bool> g_spare{true};

int UsableCpus() {
  static const int count = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
      return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
  }();
  return count;
}

bool Look() {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  char text[128];
  const ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  const int runnable = got > 0 ? RunnableThreads(text, static_cast<size_t>(got)) : -1;
  // The looking thread is one of the runnable ones.
  return runnable < 0 || runnable < UsableCpus();
}

}  // namespace

int RunnableThreads(const char* text, size_t length) {
  // Three load averages, then "runnable/total".
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    while (at < length && text[at] != ' ')
      ++at;
    while (at < length && text[at] == ' ')
      ++at;
  }
  int n = 0;
  size_t digits = 0;
  for (; at < length && text[at] >= '0' && text[at] <= '9' && digits < 9; ++at, ++digits)
    n = n * 10 + (text[at] - '0');
  return digits > 0 && at < length && text[at] == '/' ? n : -1;
}

bool SpareCpu() {
  const int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0)
    return forced == 1;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = g_lookedAt.load(std::memory_order_relaxed);
  // One thread looks per period; the others take the last answer.
  if (now - last >= 50 && g_lookedAt.compare_exchange_strong(last, now, std::memory_order_relaxed))
    g_spare.store(Look(), std::memory_order_relaxed);
  return g_spare.load(std::memory_order_relaxed);
}

void ForceSpareCpu(int answer) {
  g_forced.store(answer, std::memory_order_relaxed);
}

}  // namespace fund
