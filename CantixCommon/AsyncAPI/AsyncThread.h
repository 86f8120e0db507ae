#pragma once
// A thread that runs one object's Run at below-normal priority (the shape of the thread kit's simple thread,
// kept here so the workers need nothing else). The running thread holds the object alive until Run returns, so a
// waiter holding its own reference never waits on a freed handle.
#include <win/types.h>

#include <atomic>
#include <memory>

namespace Util::SystemAPI {

class AsyncThread : public std::enable_shared_from_this<AsyncThread> {
 public:
  AsyncThread() = default;
  AsyncThread(const AsyncThread&) = delete;
  AsyncThread& operator=(const AsyncThread&) = delete;
  virtual ~AsyncThread();

  bool Start();
  // Waits up to `ms` (the platform clock); true when the thread has ended or never started.
  bool Wait(DWORD ms);
  // Bounded stop: asks Run to end, waits `ms`; a thread still running is logged and left to end by itself.
  void Stop(DWORD ms);
  bool StopRequested() const;

  // Threads that free themselves still run for a moment after they leave their tables: the owner's shut-down
  // waits for every thread started here that has not ended (bounded per thread).
  static void WaitForAll(DWORD ms);

 protected:
  virtual void Run() = 0;

 private:
  static DWORD WINAPI Proc(void* param);
  HANDLE thread_ = nullptr;
  std::atomic<bool> stop_{false};
};

}  // namespace Util::SystemAPI
