#include "kernel/KernelObject.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <win/clock.h>

namespace win::detail {
namespace {

// Never destroyed: a thread still running (or just ending) during process exit may wait or notify after the
// static destructors ran.
std::mutex& g_kernelLock = *new std::mutex;
// Guards the waiter lists. Taken after g_kernelLock (never the other way), so that a notifier may hold either.
std::mutex& g_waiterLock = *new std::mutex;

std::shared_mutex g_tableLock;
std::unordered_map<uintptr_t, ObjectPtr>& Table() {
  static auto* table = new std::unordered_map<uintptr_t, ObjectPtr>();  // lives to process exit
  return *table;
}
uintptr_t g_nextHandle = 4;
std::atomic<PseudoResolver> g_resolver{nullptr};

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;

}  // namespace

// One thread in WaitObjects. It sleeps on its own condition variable (with g_kernelLock), so a change wakes only
// the waits registered on the changed object.
struct Waiter {
  std::condition_variable cv;
  Waiter* prev = nullptr;  // in the list of all waiters, for KernelNotify()
  Waiter* next = nullptr;
};

namespace {
Waiter* g_allWaiters = nullptr;  // under g_waiterLock
}  // namespace

struct WaiterRegistry {
  // Registers `w` on the objects of a wait; done under g_kernelLock before the first look at their state, so a
  // change after that look is made under the lock the waiter then sleeps with, and its notify finds `w`.
  static void Add(Waiter* w, const ObjectPtr* objects, DWORD count, KernelObject* extra) {
    std::lock_guard lock(g_waiterLock);
    w->next = g_allWaiters;
    if (g_allWaiters)
      g_allWaiters->prev = w;
    g_allWaiters = w;
    for (DWORD i = 0; i < count; ++i)
      objects[i]->waiters_.push_back(w);
    if (extra)
      extra->waiters_.push_back(w);
  }
  static void Remove(Waiter* w, const ObjectPtr* objects, DWORD count, KernelObject* extra) {
    std::lock_guard lock(g_waiterLock);
    (w->prev ? w->prev->next : g_allWaiters) = w->next;
    if (w->next)
      w->next->prev = w->prev;
    for (DWORD i = 0; i < count; ++i)
      Drop(objects[i].get(), w);
    if (extra)
      Drop(extra, w);
  }
  static void Notify(KernelObject* object) {
    std::lock_guard lock(g_waiterLock);
    if (!object) {
      for (Waiter* w = g_allWaiters; w; w = w->next)
        w->cv.notify_one();
      return;
    }
    for (Waiter* w : object->waiters_)
      w->cv.notify_one();
  }

 private:
  static void Drop(KernelObject* object, Waiter* w) {  // one entry: the same object may be waited on twice
    auto& list = object->waiters_;
    auto it = std::find(list.begin(), list.end(), w);
    if (it != list.end()) {
      *it = list.back();
      list.pop_back();
    }
  }
};

std::mutex& KernelLock() { return g_kernelLock; }

void KernelNotify() { WaiterRegistry::Notify(nullptr); }
void KernelNotify(KernelObject* object) { WaiterRegistry::Notify(object); }

HANDLE InsertHandle(ObjectPtr object) {
  if (!object)
    return nullptr;
  std::unique_lock lock(g_tableLock);
  uintptr_t value = g_nextHandle;
  g_nextHandle += 4;
  Table().emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

ObjectPtr ReferenceHandle(HANDLE h) {
  if (h == nullptr)
    return nullptr;
  intptr_t v = reinterpret_cast<intptr_t>(h);
  if (v < 0) {
    PseudoResolver r = g_resolver.load();
    return r ? r(h) : nullptr;
  }
  std::shared_lock lock(g_tableLock);
  auto it = Table().find(uintptr_t(v));
  return it == Table().end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE h) {
  ObjectPtr dying;  // released outside the table lock: a destructor may close handles of its own
  {
    std::unique_lock lock(g_tableLock);
    auto it = Table().find(reinterpret_cast<uintptr_t>(h));
    if (it == Table().end())
      return false;
    dying = std::move(it->second);
    Table().erase(it);
  }
  return true;
}

void SetPseudoHandleResolver(PseudoResolver resolver) { g_resolver.store(resolver); }

DWORD WaitObjects(const ObjectPtr* objects, DWORD count, bool waitAll, DWORD ms, KernelObject* extra) {
  DWORD tid = CurrentThreadId();
  bool polled = extra && extra->IsPolled();
  for (DWORD i = 0; i < count; ++i)
    polled = polled || objects[i]->IsPolled();

  uint64_t deadline = ms == INFINITE ? UINT64_MAX : win::NowMs() + ms;
  std::unique_lock lock(g_kernelLock);
  Waiter self;
  WaiterRegistry::Add(&self, objects, count, extra);
  struct Unregister {  // runs before `lock` lets go of the kernel lock
    Waiter* w;
    const ObjectPtr* objects;
    DWORD count;
    KernelObject* extra;
    ~Unregister() { WaiterRegistry::Remove(w, objects, count, extra); }
  } unregister{&self, objects, count, extra};
  for (;;) {
    if (waitAll) {
      DWORD ready = 0;
      while (ready < count && objects[ready]->IsSignaled(tid))
        ++ready;
      bool all = count > 0 && ready == count;
      if (!all)
        for (DWORD i = 0; i < ready; ++i)
          objects[i]->Unclaim(tid);
      if (all) {
        DWORD abandoned = WAIT_FAILED;
        for (DWORD i = 0; i < count; ++i)
          if (objects[i]->Acquire(tid) && abandoned == WAIT_FAILED)
            abandoned = i;
        for (DWORD i = 0; i < count; ++i)
          KernelNotify(objects[i].get());
        return abandoned == WAIT_FAILED ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
      }
      if (extra && extra->IsSignaled(tid))
        return WAIT_OBJECT_0 + count;
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled(tid)) {
          bool abandoned = objects[i]->Acquire(tid);
          KernelNotify(objects[i].get());
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
      if (extra && extra->IsSignaled(tid)) {
        extra->Acquire(tid);
        return WAIT_OBJECT_0 + count;
      }
    }
    Clock& clock = win::GetClock();
    uint64_t now = clock.NowMs();
    if (now >= deadline)
      return WAIT_TIMEOUT;
    if (polled || !clock.IsReal()) {
      uint64_t slice = polled ? 2 : 1;
      if (clock.IsReal() && deadline - now < slice)
        slice = deadline - now;
      self.cv.wait_for(lock, std::chrono::milliseconds(slice));
    } else if (deadline == UINT64_MAX) {
      self.cv.wait(lock);
    } else {
      self.cv.wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
  }
}

DWORD CurrentThreadId() {
  if (t_threadId == 0)
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  return t_threadId;
}

DWORD& LastErrorSlot() { return t_lastError; }

}  // namespace win::detail

DWORD GetLastError() { return win::detail::LastErrorSlot(); }
void SetLastError(DWORD code) { win::detail::LastErrorSlot() = code; }
