#pragma once
// An auto-reset wake-up between two threads of the transport (the socket loop and the manager's dispatch thread,
// a stop and the timer thread). Set costs an uncontended lock unless a thread is waiting; only then does it wake
// one. Kept apart from the platform's kernel events, whose one wake-up wakes every waiter of the process.
#include <ZLNetwork/noncopyable.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fund {

class WakeSignal : public noncopyable {
 public:
  void Set() {
    bool wake;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_set = true;
      wake = m_waiting > 0;
    }
    if (wake)
      m_cv.notify_one();
  }

  // True when set (and resets it), false after `ms` without a Set.
  bool Wait(unsigned ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_waiting;
    m_cv.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_set; });
    --m_waiting;
    bool was = m_set;
    m_set = false;
    return was;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_set = false;
  int m_waiting = 0;
};

}  // namespace fund
