#pragma once
// The thread-pool library: ThreadPool (named threads running posted tasks in order), EventNotifyMgr (runs posted
// tasks on the thread that created it, one at a time, in posting order, from that thread's message loop), CLock
// and CAutoLock, and Instance<T> (the process's one object of T while it lives).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <win/window.h>

// The constructor records the object as the process's instance, the destructor clears it. The slot keeps the
// base and casts it to T only when read: in the base's constructor and destructor the object is not a T.
template <class T>
class Instance {
 public:
  class Slot {
   public:
    T* load() const {
      Instance* base = m_base.load();
      return base ? static_cast<T*>(base) : nullptr;
    }

   private:
    friend class Instance;
    std::atomic<Instance*> m_base{nullptr};
  };
  static inline Slot instance;
  Instance() { instance.m_base = this; }
  ~Instance() {
    Instance* self = this;
    instance.m_base.compare_exchange_strong(self, nullptr);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
};

class ThreadPool {
 public:
  // Starts `threads` threads named `name`; throws std::system_error when a thread cannot start.
  ThreadPool(int threads, const std::string& name);
  // Drops the tasks not yet started, waits for the running ones.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Post(std::function<void()> task);
  const std::string& name() const { return m_name; }

 private:
  void Run();
  std::string m_name;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

class EventNotifyMgr : public Instance<EventNotifyMgr> {
 public:
  // Binds the notifier to the calling thread (its message loop runs the tasks).
  EventNotifyMgr();
  // On the creating thread: tasks still queued are dropped without running.
  ~EventNotifyMgr();

  // Any thread. False when the notifier's window is gone (the task is dropped).
  bool PostEvent(std::function<void()> task);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND m_hwnd = nullptr;
};

class CLock {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class CAutoLock {
 public:
  explicit CAutoLock(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CAutoLock() { m_lock.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CLock& m_lock;
};
