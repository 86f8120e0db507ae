#pragma once
// Runs a download task's delayed restarts (retries after 500 ms, redirects at once) on a thread of its own, so
// no transport thread ever sleeps or restarts a task from inside a connection's callback. Time comes from the
// injectable clock. Process-wide; its thread starts on first use and ends with the process's static objects.
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ZLNetwork {

class CDLRetryTimer {
 public:
  static CDLRetryTimer& Instance();
  ~CDLRetryTimer();

  // Runs `run` once at `dueMs` (the clock's scale) for `owner`, replacing what the owner had scheduled.
  void Schedule(const void* owner, uint64_t dueMs, std::function<void()> run);
  // Forgets the owner's entry; when it is running now, waits for it to return (never call from inside it).
  void Cancel(const void* owner);

 private:
  CDLRetryTimer();
  void Loop();

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::condition_variable m_ran;
  std::map<const void*, std::pair<uint64_t, std::function<void()>>> m_entries;
  const void* m_running = nullptr;
  bool m_stop = false;
  uint64_t m_generation = 0;
  std::thread m_thread;
};

}  // namespace ZLNetwork
