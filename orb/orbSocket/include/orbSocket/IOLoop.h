#pragma once
// Event loops on threads of their own. Every libuv handle of a loop is touched only on that loop's thread;
// other threads post calls (AsyncCall), post and wait (SyncCall), schedule calls after a delay (DelayCall) or
// queue work on libuv's thread pool (QueueWork). Delayed calls ride on a 50 ms tick and fall due on the
// process clock (win::NowMs), so tests move them with a manual clock.
#include <uv.h>

#include <functional>

#include <orbSocket/RefCount.h>

namespace orbsocket {

class IAsyncCallback : public IRefCount {
 public:
  virtual void OnAsyncCall(void* user) = 0;
};

class IWorkCallback : public IRefCount {
 public:
  virtual void OnWork(void* user) = 0;                   // on a pool thread
  virtual void OnAfterWork(int status, void* user) = 0;  // on the loop thread
};

class IOLoopImpl;

class IOLoop {
 public:
  IOLoop();
  // Stops a loop that still runs (from another thread), then frees it.
  ~IOLoop();
  IOLoop(const IOLoop&) = delete;
  IOLoop& operator=(const IOLoop&) = delete;

  int Start();
  // −1 when not started, already stopping or called on the loop thread. Calls still pending are dropped; a
  // SyncCall caller still waiting is released with −1.
  int Stop();
  bool IsLoopThread() const;

  int AsyncCall(std::function<void()> fn);
  int AsyncCall(IAsyncCallback* callback, void* user);
  // On the loop thread runs at once; elsewhere waits until the loop ran it (−1 when the loop stopped first).
  int SyncCall(std::function<void()> fn);
  int SyncCall(IAsyncCallback* callback, void* user);
  int DelayCall(int ms, std::function<void()> fn);
  int DelayCall(int ms, IAsyncCallback* callback, void* user);
  int QueueWork(IWorkCallback* callback, void* user);
  uv_loop_t* Loop() const;

  static IOLoop* CurrentLoop();
  // Made and started on first use, stopped when the process exits.
  static IOLoop* DefaultLoop();
  static IOLoop* GetLoop();

 private:
  IOLoopImpl* m_impl;
};

class AsyncImpl;

// A cancellable channel of calls into one loop.
class Async {
 public:
  explicit Async(IOLoop* loop = nullptr);
  ~Async();
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;

  // 0; −1 for an empty function; −100001 without a loop; else the loop's failure code.
  int AsyncCall(std::function<void()> fn);
  // Calls posted so far that have not started will not run.
  void Cancel();

 private:
  AsyncImpl* m_impl;
};

class Semaphore {
 public:
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  void Post();
  void Wait();

 private:
  uv_sem_t m_sem;
};

class Rwlock {
 public:
  Rwlock();
  ~Rwlock();
  Rwlock(const Rwlock&) = delete;
  Rwlock& operator=(const Rwlock&) = delete;
  void RLock();
  void RUnlock();
  void WLock();
  void WUnlock();

 private:
  uv_rwlock_t m_lock;
};

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  uv_mutex_t m_mutex;
};

class AutoMutexLock {
 public:
  explicit AutoMutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~AutoMutexLock() { m_mutex.Unlock(); }
  AutoMutexLock(const AutoMutexLock&) = delete;
  AutoMutexLock& operator=(const AutoMutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

}  // namespace orbsocket
