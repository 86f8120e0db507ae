#pragma once
// The thread kit's simple thread (CNVThread: Run only, below-normal priority) for workers that free themselves:
// they drop their table entries while their thread still runs. Every started thread is also kept in a list
// until it has ended, so the object outlives its thread whoever lets go of it first; a waiter holds its own
// reference.
#include <CantixCommon/SimpleThread.h>
#include <win/types.h>

#include <atomic>
#include <memory>

namespace Util::SystemAPI {

class AsyncThread : public CNVThread, public std::enable_shared_from_this<AsyncThread> {
 public:
  AsyncThread() = default;

  // The caller holds a shared_ptr to the object.
  bool Start();
  // Waits up to `ms` (the platform clock); true when the thread has ended or never started.
  bool Wait(DWORD ms);
  // Bounded stop: asks Run to end, waits `ms`; a thread still running is logged and left to end by itself.
  void Stop(DWORD ms);
  bool StopRequested() const;

  // The owner's shut-down waits for every thread started here that has not ended (bounded per thread);
  // threads that do not end stay listed, so their objects are never freed under them.
  static void WaitForAll(DWORD ms);

 private:
  std::atomic<bool> stop_{false};
};

}  // namespace Util::SystemAPI
