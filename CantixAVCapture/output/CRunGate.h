#pragma once
// The pause and stop of one output run, shared by its threads: each worker passes the gate between two pieces
// of work, where it holds while the run is paused and learns that the run was stopped. Any thread.
#include <condition_variable>
#include <mutex>

class CRunGate {
 public:
  void Reset() {
    std::lock_guard lock(m_lock);
    m_paused = false;
    m_stopped = false;
  }
  void Pause() {
    std::lock_guard lock(m_lock);
    m_paused = true;
  }
  void Resume() {
    {
      std::lock_guard lock(m_lock);
      m_paused = false;
    }
    m_wake.notify_all();
  }
  void Stop() {
    {
      std::lock_guard lock(m_lock);
      m_stopped = true;
    }
    m_wake.notify_all();
  }
  bool Stopped() {
    std::lock_guard lock(m_lock);
    return m_stopped;
  }
  // Holds while paused; false once stopped.
  bool Pass() {
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [this] { return !m_paused || m_stopped; });
    return !m_stopped;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_paused = false;
  bool m_stopped = false;
};
