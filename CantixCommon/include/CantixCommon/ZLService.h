#pragma once
// Background service objects: a service runs posted tasks on a worker thread of its own and hands each
// finished task back to the thread that created the service (the owner), through a hidden window on that
// thread. The owner thread must run a message loop for completions to arrive.
//
//   IZLServiceFactory* f = CreateZLServiceFactory();
//   IZLService* s = f->CreateNormalService();   // the calling thread becomes the owner
//   s->PostTask(task);                          // DoWork on the worker, then OnDone and Release on the owner
//   s->Release(); f->Release();
#include <win/types.h>

// A task given to a service. Release is called once on the owner thread, after OnDone, or without DoWork and
// OnDone when the service goes away with the task still queued.
struct IZLTask {
  virtual void Release() = 0;
  virtual void DoWork() = 0;
  virtual void OnDone() = 0;

 protected:
  ~IZLTask() = default;
};

struct IZLService {
  // Stops the worker (up to 3000 ms) and deletes the service.
  virtual void Release() = 0;
  // Owner thread only: queues the task (a call from another thread is refused and the caller keeps the task).
  virtual void PostTask(IZLTask* task) = 0;
  // Owner thread only: blocks until the worker has emptied the queue.
  virtual void WaitIdle() = 0;

 protected:
  ~IZLService() = default;
};

struct IZLServiceFactory {
  virtual void Release() = 0;
  virtual IZLService* CreateReserved() = 0;  // always null
  virtual IZLService* CreateNormalService() = 0;
  virtual ~IZLServiceFactory() = default;
};

extern "C" IZLServiceFactory* CreateZLServiceFactory();
