/*
 * Runs a libuv loop on a thread of its own and lets other threads hand it work. Start makes the
 * loop and waits until _Run has opened three queues: posted calls, delayed calls and pool work.
 * Posted calls and pool work are announced by an async wake-up, while delayed calls wait for a 50
 * ms timer tick. Stop sets m_stopping, so that the queues refuse new items, then wakes _AsyncStop
 * to empty and close them on the loop thread, and joins that thread. IOLoop is a thin front over
 * IOLoopImpl, plus one default loop shared by the process.
 */
#include <orbSocket/IOLoop.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <win/clock.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Log.h"

namespace orbsocket {
namespace {

const char kTag[] = "Loop";
constexpr uint64_t kDelayTickMs = 50;

struct CallItem {
  Semaphore* sem = nullptr;  // SyncCall only
  int* result = nullptr;     // SyncCall only: −1 when the loop dropped the call
  int64_t due = 0;
  // Numbers the delayed calls, so that those due in the same millisecond run in the order they
  // were made.
  uint64_t seq = 0;
  void* user = nullptr;
  std::function<void()> fn;
  RefPtr<IAsyncCallback> callback;

  void Run() {
    if (callback)
      callback->OnAsyncCall(user);
    else if (fn)
      fn();
  }
  // A caller waiting on a call that will never run is told so.
  void Release() {
    if (sem) {
      *result = -1;
      sem->Post();
      sem = nullptr;
    }
  }
};
using CallPtr = std::unique_ptr<CallItem>;

// The standard heap keeps its largest item in front, so the comparison is reversed to put the
// earliest there. With due times 100 and 150, the one at 150 counts as smaller and 100 comes out
// first.
struct LaterFirst {
  bool operator()(const CallPtr& a, const CallPtr& b) const {
    return a->due != b->due ? a->due > b->due : a->seq > b->seq;
  }
};

// Set by _Run for the life of the loop thread and null on threads that run no loop; this is how
// CurrentLoop and IsLoopThread know where they are.
thread_local IOLoop* t_currentLoop = nullptr;
thread_local const IOLoopImpl* t_currentImpl = nullptr;

// Handles live on the heap because libuv uses them until the close callback; FreeHandle is that
// callback, so calloc here pairs with free there.
template <class H>
H* NewHandle() {
  return static_cast<H*>(calloc(1, sizeof(H)));
}
void FreeHandle(uv_handle_t* handle) { free(handle); }

}  // namespace

class IOLoopImpl {
 public:
  explicit IOLoopImpl(IOLoop* owner) : m_owner(owner) {}

  int Start();
  int Stop();
  bool IsLoopThread() const { return t_currentImpl == this; }
  int Post(CallPtr item, bool sync);
  int Delay(int ms, CallPtr item);
  int QueueWork(IWorkCallback* callback, void* user);
  uv_loop_t* Loop() const { return m_loop.load(); }

 private:
  // The request sits inside the item, so the item must outlive the pool's work. OnAfterWork takes
  // it into a unique_ptr and frees it.
  struct WorkItem {
    uv_work_t req;
    IOLoopImpl* owner;
    RefPtr<IWorkCallback> callback;
    void* user;
  };

  static void ThreadMain(void* arg);
  static void OnStop(uv_async_t* handle) { static_cast<IOLoopImpl*>(handle->data)->_AsyncStop(); }
  static void OnCall(uv_async_t* handle) { static_cast<IOLoopImpl*>(handle->data)->_AsyncCall(); }
  static void OnTick(uv_timer_t* handle) { static_cast<IOLoopImpl*>(handle->data)->_OnDelayTick(); }
  static void OnQueueWork(uv_async_t* handle) {
    static_cast<IOLoopImpl*>(handle->data)->_OnAsyncQueueWork_Static();
  }
  // Runs on a thread of libuv's pool, while OnAfterWork runs on the loop thread once this has
  // returned.
  static void OnWork(uv_work_t* req) {
    WorkItem* item = static_cast<WorkItem*>(req->data);
    item->callback->OnWork(item->user);
  }
  static void OnAfterWork(uv_work_t* req, int status) {
    std::unique_ptr<WorkItem> item(static_cast<WorkItem*>(req->data));
    item->callback->OnAfterWork(status, item->user);
  }

  void _Run();
  void _AsyncStop();
  void _AsyncCall();
  void _OnDelayTick();
  void _OnAsyncQueueWork_Static();

  IOLoop* m_owner;
  // Non-null from Start until Stop has joined the thread; atomic because Loop and QueueWork read
  // it from other threads.
  std::atomic<uv_loop_t*> m_loop{nullptr};
  uv_thread_t m_thread{};
  // Set before the stop wake-up is sent, so that callbacks which reach the loop before _AsyncStop
  // run nothing more.
  std::atomic<bool> m_stopping{false};
  Semaphore* m_startSem = nullptr;
  Mutex m_stateLock;  // Start and Stop, one at a time

  uv_async_t* m_stopAsync = nullptr;
  uv_async_t* m_callAsync = nullptr;
  uv_timer_t* m_delayTimer = nullptr;
  uv_async_t* m_workAsync = nullptr;

  Mutex m_callLock;
  // Guarded by m_callLock. The async handle may be sent to only while this is true, since
  // _AsyncStop closes the handle under the same lock. The delay and work queues follow the same
  // pattern.
  bool m_callOpen = false;
  std::deque<CallPtr> m_calls;

  Mutex m_delayLock;
  bool m_delayOpen = false;
  uint64_t m_delaySeq = 0;
  std::vector<CallPtr> m_delayed;  // min-heap on the due time

  Mutex m_workLock;
  bool m_workOpen = false;
  std::deque<WorkItem*> m_work;
};

// Returns 0 once the loop can take calls, and -1 if it is already running or could not be made. A
// failure undoes its steps and leaves m_loop null, so Start can be tried again.
int IOLoopImpl::Start() {
  AutoMutexLock state(m_stateLock);
  int ret = -1;
  if (!m_loop.load() && !m_stopping.load()) {
    uv_loop_t* loop = static_cast<uv_loop_t*>(calloc(1, sizeof(uv_loop_t)));
    if (!loop || uv_loop_init(loop) != 0) {
      LogError(kTag, "uv_loop_init fail, loop=0x%p", static_cast<void*>(loop));
      free(loop);
    } else {
      m_loop.store(loop);
      m_startSem = new Semaphore();
      if (uv_thread_create(&m_thread, &IOLoopImpl::ThreadMain, this) != 0) {
        LogError(kTag, "uv_thread_create fail");
        delete m_startSem;
        m_startSem = nullptr;
        uv_loop_close(loop);
        free(loop);
        m_loop.store(nullptr);
        m_thread = uv_thread_t{};
      } else {
        // _Run posts this after opening the queues; without the wait, a call made right after
        // Start could be refused.
        m_startSem->Wait();
        delete m_startSem;
        m_startSem = nullptr;
        ret = 0;
      }
    }
  }
  LogInfo(kTag, "UvLoop.Start, ret=%d", ret);
  return ret;
}

void IOLoopImpl::ThreadMain(void* arg) { static_cast<IOLoopImpl*>(arg)->_Run(); }

void IOLoopImpl::_Run() {
  // A write to a peer that went away must fail with EPIPE on this thread, not end the host's process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  uv_loop_t* loop = m_loop.load();
  t_currentLoop = m_owner;
  t_currentImpl = this;
  m_stopAsync = NewHandle<uv_async_t>();
  m_callAsync = NewHandle<uv_async_t>();
  m_delayTimer = NewHandle<uv_timer_t>();
  m_workAsync = NewHandle<uv_async_t>();
  // These open handles also keep uv_run from returning while there is nothing to do.
  uv_async_init(loop, m_stopAsync, &IOLoopImpl::OnStop);
  uv_async_init(loop, m_callAsync, &IOLoopImpl::OnCall);
  uv_timer_init(loop, m_delayTimer);
  uv_async_init(loop, m_workAsync, &IOLoopImpl::OnQueueWork);
  m_stopAsync->data = m_callAsync->data = m_workAsync->data = this;
  m_delayTimer->data = this;
  uv_timer_start(m_delayTimer, &IOLoopImpl::OnTick, kDelayTickMs, kDelayTickMs);
  {
    AutoMutexLock lock(m_callLock);
    m_callOpen = true;
  }
  {
    AutoMutexLock lock(m_delayLock);
    m_delayOpen = true;
  }
  {
    AutoMutexLock lock(m_workLock);
    m_workOpen = true;
  }
  m_startSem->Post();
  uv_run(loop, UV_RUN_DEFAULT);
  t_currentLoop = nullptr;
  t_currentImpl = nullptr;
}

// Returns only when the loop thread has ended. m_stateLock is held through the join, so another
// Start or Stop waits and then finds the loop gone.
int IOLoopImpl::Stop() {
  // The loop thread would wait for itself.
  if (IsLoopThread()) {
    LogInfo(kTag, "UvLoop.Stop, ret=%d", -1);
    return -1;
  }
  AutoMutexLock state(m_stateLock);
  uv_loop_t* loop = m_loop.load();
  if (!loop || m_stopping.load()) {
    LogInfo(kTag, "UvLoop.Stop, ret=%d", -1);
    return -1;
  }
  m_stopping.store(true);
  uv_async_send(m_stopAsync);
  uv_thread_join(&m_thread);
  m_thread = uv_thread_t{};
  int closed = uv_loop_close(loop);
  if (closed == 0) {
    free(loop);
  } else {
    // Handles of sockets nobody closed still point into the block: keep it rather than free it under them.
    LogError(kTag, "UvLoop.Stop, uv_loop_close fail, ret=%d, %s", closed, uv_strerror(closed));
  }
  m_loop.store(nullptr);
  m_stopping.store(false);
  LogInfo(kTag, "UvLoop.Stop, ret=%d", 0);
  return 0;
}

// Runs on the loop thread, where uv_close has to be called. Each queue is closed and swapped out
// under its lock but emptied after the lock is released, because destroying a call destroys its
// captures, and these could call back into the loop.
void IOLoopImpl::_AsyncStop() {
  uv_close(reinterpret_cast<uv_handle_t*>(m_stopAsync), FreeHandle);
  std::deque<CallPtr> calls;
  {
    AutoMutexLock lock(m_callLock);
    m_callOpen = false;
    uv_close(reinterpret_cast<uv_handle_t*>(m_callAsync), FreeHandle);
    LogInfo(kTag, "IOLoopImpl::_AsyncStop, pending-async-call=%u", static_cast<unsigned>(m_calls.size()));
    calls.swap(m_calls);
  }
  // A SyncCall still waiting here wakes up with -1; without this its thread would wait forever.
  for (CallPtr& item : calls)
    item->Release();
  calls.clear();

  std::vector<CallPtr> delayed;
  {
    AutoMutexLock lock(m_delayLock);
    m_delayOpen = false;
    uv_timer_stop(m_delayTimer);
    uv_close(reinterpret_cast<uv_handle_t*>(m_delayTimer), FreeHandle);
    LogInfo(kTag, "IOLoopImpl::_AsyncStop, pending-delay-async-call=%u", static_cast<unsigned>(m_delayed.size()));
    delayed.swap(m_delayed);
  }
  // Nobody waits on a delayed call, so these need no Release.
  delayed.clear();

  std::deque<WorkItem*> work;
  {
    AutoMutexLock lock(m_workLock);
    m_workOpen = false;
    uv_close(reinterpret_cast<uv_handle_t*>(m_workAsync), FreeHandle);
    LogInfo(kTag, "IOLoopImpl::_AsyncStop, pending-work=%u", static_cast<unsigned>(m_work.size()));
    work.swap(m_work);
  }
  for (WorkItem* item : work)
    delete item;
  // Ends uv_run after the current round, in which the close callbacks still free the four handles.
  uv_stop(m_loop.load());
}

// For a plain call, 0 means queued. For a sync call, 0 means it has run and -1 that it was refused
// or dropped by a stop.
int IOLoopImpl::Post(CallPtr item, bool sync) {
  // The loop thread would otherwise wait for a call that only it can run.
  if (sync && IsLoopThread()) {
    item->Run();
    return 0;
  }
  Semaphore* sem = nullptr;
  int result = 0;
  if (sync) {
    sem = new Semaphore();
    item->sem = sem;
    // Points into this stack frame, which is valid because the caller waits below until the loop
    // has run or released the item.
    item->result = &result;
  }
  {
    AutoMutexLock lock(m_callLock);
    if (!m_callOpen || m_stopping.load()) {
      delete sem;
      return -1;
    }
    m_calls.push_back(std::move(item));
    if (uv_async_send(m_callAsync) != 0) {
      LogError(kTag, "IoLoop.AsyncCallSafe, uv_async_send fail.");
      // The lock is still held, so the last item is the one just added and the loop cannot have
      // taken it.
      m_calls.pop_back();
      delete sem;
      return -1;
    }
  }
  if (sem) {
    sem->Wait();
    delete sem;
  }
  return result;
}

// Runs one call for each wake-up, outside the lock, so that the call may post others. libuv can
// merge several sends into one wake-up, hence the new send while calls remain: with three calls
// and one wake-up, the first and second rounds send again and the third does not.
void IOLoopImpl::_AsyncCall() {
  CallPtr item;
  bool more = false;
  {
    AutoMutexLock lock(m_callLock);
    // Once Stop has begun nothing pending runs: the stop wake-up drops it all.
    if (m_calls.empty() || m_stopping.load())
      return;
    item = std::move(m_calls.front());
    m_calls.pop_front();
    more = !m_calls.empty();
  }
  item->Run();
  if (item->sem) {
    item->sem->Post();
    item->sem = nullptr;
  }
  if (more) {
    AutoMutexLock lock(m_callLock);
    if (m_callOpen && uv_async_send(m_callAsync) != 0)
      LogError(kTag, "UvLoop._AsyncCall");
  }
}

int IOLoopImpl::Delay(int ms, CallPtr item) {
  // A call runs at the first tick after its due time. Made at 1000 with 120 ms it is due at 1120;
  // with ticks at 1050, 1100 and 1150 it runs at 1150.
  item->due = static_cast<int64_t>(win::NowMs()) + static_cast<int64_t>(ms);
  AutoMutexLock lock(m_delayLock);
  if (!m_delayOpen || m_stopping.load())
    return -1;
  item->seq = ++m_delaySeq;
  m_delayed.push_back(std::move(item));
  std::push_heap(m_delayed.begin(), m_delayed.end(), LaterFirst());
  return 0;
}

// Runs everything that is due, earliest first. The clock is read again for each item, so a call
// that falls due while another runs can still go in this tick.
void IOLoopImpl::_OnDelayTick() {
  for (;;) {
    CallPtr item;
    {
      AutoMutexLock lock(m_delayLock);
      if (m_delayed.empty() || m_stopping.load())
        return;
      int64_t now = static_cast<int64_t>(win::NowMs());
      // Strictly later: a call due at 1120 is left for the next tick when the clock reads exactly
      // 1120.
      if (!(now > m_delayed.front()->due))
        return;
      std::pop_heap(m_delayed.begin(), m_delayed.end(), LaterFirst());
      item = std::move(m_delayed.back());
      m_delayed.pop_back();
    }
    // The lock is released by now, so the call may itself use DelayCall.
    item->Run();
  }
}

int IOLoopImpl::QueueWork(IWorkCallback* callback, void* user) {
  if (!callback || !m_loop.load())
    return -1;
  WorkItem* item = new WorkItem();
  item->req.data = item;
  item->owner = this;
  item->callback = callback;
  item->user = user;
  // uv_queue_work may be used only on the loop thread. Other threads leave the item in m_work and
  // wake the loop to submit it.
  if (IsLoopThread()) {
    int ret = uv_queue_work(m_loop.load(), &item->req, &IOLoopImpl::OnWork, &IOLoopImpl::OnAfterWork);
    if (ret != 0) {
      LogInfo(kTag, "IOLoopImpl::QueueWork, uv_queue_work, fail, ret=%d", ret);
      delete item;
    }
    return ret;
  }
  AutoMutexLock lock(m_workLock);
  if (!m_workOpen || m_stopping.load()) {
    delete item;
    return -1;
  }
  m_work.push_back(item);
  int ret = uv_async_send(m_workAsync);
  if (ret != 0) {
    LogInfo(kTag, "IOLoopImpl::QueueWork, uv_async_send fail, ret=%d", ret);
    m_work.pop_back();
    delete item;
  }
  return ret;
}

void IOLoopImpl::_OnAsyncQueueWork_Static() {
  AutoMutexLock lock(m_workLock);
  // Work handed to the pool now would finish after the loop is gone: the stop wake-up drops it instead.
  if (m_stopping.load())
    return;
  // Empties the whole queue, as one wake-up may stand for several sends.
  while (!m_work.empty()) {
    WorkItem* item = m_work.front();
    m_work.pop_front();
    int ret = uv_queue_work(m_loop.load(), &item->req, &IOLoopImpl::OnWork, &IOLoopImpl::OnAfterWork);
    if (ret != 0) {
      LogInfo(kTag, "IOLoopImpl::_OnAsyncQueueWork_Static, uv_queue_work fail, ret=%u", static_cast<unsigned>(ret));
      delete item;
    }
  }
}

namespace {

CallPtr FunctionItem(std::function<void()> fn) {
  CallPtr item(new CallItem());
  item->fn = std::move(fn);
  return item;
}

CallPtr CallbackItem(IAsyncCallback* callback, void* user) {
  CallPtr item(new CallItem());
  item->callback = callback;
  item->user = user;
  return item;
}

std::mutex g_defaultLock;
std::atomic<IOLoop*> g_defaultLoop{nullptr};

// Statics of the process are destroyed after this runs: the default loop must not run beneath them.
void StopDefaultLoopAtExit() {
  IOLoop* loop = g_defaultLoop.load();
  if (loop && !loop->IsLoopThread())
    loop->Stop();
}

}  // namespace

IOLoop::IOLoop() : m_impl(new IOLoopImpl(this)) {}

// A loop that was never started, or is already stopped, has nothing to join and is simply deleted.
IOLoop::~IOLoop() {
  if (m_impl->IsLoopThread())
    return;  // cannot end the thread it runs on; the implementation stays with it
  if (m_impl->Loop())
    m_impl->Stop();
  delete m_impl;
}

int IOLoop::Start() { return m_impl->Start(); }
int IOLoop::Stop() { return m_impl->Stop(); }
bool IOLoop::IsLoopThread() const { return m_impl->IsLoopThread(); }

int IOLoop::AsyncCall(std::function<void()> fn) {
  if (!fn)
    return -1;
  return m_impl->Post(FunctionItem(std::move(fn)), false);
}
int IOLoop::AsyncCall(IAsyncCallback* callback, void* user) {
  if (!callback)
    return -1;
  return m_impl->Post(CallbackItem(callback, user), false);
}
// Blocks until the call has run, or runs it at once when already on the loop thread.
int IOLoop::SyncCall(std::function<void()> fn) {
  if (!fn)
    return -1;
  return m_impl->Post(FunctionItem(std::move(fn)), true);
}
int IOLoop::SyncCall(IAsyncCallback* callback, void* user) {
  if (!callback)
    return -1;
  return m_impl->Post(CallbackItem(callback, user), true);
}
int IOLoop::DelayCall(int ms, std::function<void()> fn) {
  if (!fn)
    return -1;
  return m_impl->Delay(ms, FunctionItem(std::move(fn)));
}
int IOLoop::DelayCall(int ms, IAsyncCallback* callback, void* user) {
  if (!callback)
    return -1;
  return m_impl->Delay(ms, CallbackItem(callback, user));
}
int IOLoop::QueueWork(IWorkCallback* callback, void* user) { return m_impl->QueueWork(callback, user); }
uv_loop_t* IOLoop::Loop() const { return m_impl->Loop(); }

IOLoop* IOLoop::CurrentLoop() { return t_currentLoop; }

// Made on first use. The first check avoids the lock once the loop exists; the second catches a
// thread that waited while another made it.
IOLoop* IOLoop::DefaultLoop() {
  if (IOLoop* loop = g_defaultLoop.load())
    return loop;
  std::lock_guard<std::mutex> lock(g_defaultLock);
  if (IOLoop* loop = g_defaultLoop.load())
    return loop;
  IOLoop* loop = new IOLoop();
  if (loop->Start() != 0) {
    delete loop;
    return nullptr;
  }
  // A local static is initialised once, so the exit handler is registered once, after a start that
  // worked.
  static bool s_atExit = (atexit(&StopDefaultLoopAtExit), true);
  (void)s_atExit;
  // Stored last, so that no thread is handed a loop before Start has succeeded. After a failure it
  // stays null and the next call tries again.
  g_defaultLoop.store(loop);
  return loop;
}

IOLoop* IOLoop::GetLoop() {
  IOLoop* loop = CurrentLoop();
  return loop ? loop : DefaultLoop();
}

}  // namespace orbsocket
