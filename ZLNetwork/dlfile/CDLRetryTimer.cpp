/*
 * Keeps at most one waiting call per owner and runs the calls one at a time, with m_lock released.
 * Schedule replaces the owner's entry and wakes Loop, which sleeps until the earliest due time,
 * takes one due entry out and runs it. Cancel uses m_running to wait for a call already under way.
 */
#include "CDLRetryTimer.h"

#include <algorithm>

#include <win/clock.h>

namespace ZLNetwork {

CDLRetryTimer& CDLRetryTimer::Instance() {
  static CDLRetryTimer timer;
  return timer;
}

CDLRetryTimer::CDLRetryTimer() = default;

CDLRetryTimer::~CDLRetryTimer() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
    m_entries.clear();
  }
  m_changed.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

void CDLRetryTimer::Schedule(const void* owner, uint64_t dueMs, std::function<void()> run) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stop)
      return;
    // Made with the first entry: most processes never retry a download.
    if (!m_thread.joinable())
      m_thread = std::thread(&CDLRetryTimer::Loop, this);
    m_entries[owner] = {dueMs, std::move(run)};
    // A changed count ends Loop's wait, so an entry due earlier than the current one is noticed.
    ++m_generation;
  }
  m_changed.notify_all();
}

void CDLRetryTimer::Cancel(const void* owner) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_entries.erase(owner);
  m_ran.wait(hold, [&] { return m_running != owner; });
}

void CDLRetryTimer::Loop() {
  std::unique_lock<std::mutex> hold(m_lock);
  while (!m_stop) {
    uint64_t next = UINT64_MAX;
    for (auto& [owner, entry] : m_entries)
      next = std::min(next, entry.first);
    const uint64_t generation = m_generation;
    // Woken early by a new entry; a manual clock is followed by the wait itself.
    win::WaitUntilMs(m_changed, hold, next, [&] { return m_stop || m_generation != generation; });
    if (m_stop)
      return;
    uint64_t now = win::NowMs();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.first > now)
        continue;
      const void* owner = it->first;
      std::function<void()> run = std::move(it->second.second);
      // Taken out before the lock is released, since the call may schedule its own owner again.
      m_entries.erase(it);
      m_running = owner;
      hold.unlock();
      run();
      hold.lock();
      m_running = nullptr;
      m_ran.notify_all();
      // The map may have changed during the call, so the scan starts afresh.
      break;
    }
  }
}

}  // namespace ZLNetwork
