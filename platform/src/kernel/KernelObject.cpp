#include "kernel/KernelObject.h"

#include <sys/syscall.h>
#include <unistd.h>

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
std::condition_variable& g_kernelCv = *new std::condition_variable;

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

std::mutex& KernelLock() { return g_kernelLock; }

void KernelNotify() { g_kernelCv.notify_all(); }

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
        KernelNotify();
        return abandoned == WAIT_FAILED ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
      }
      if (extra && extra->IsSignaled(tid))
        return WAIT_OBJECT_0 + count;
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled(tid)) {
          bool abandoned = objects[i]->Acquire(tid);
          KernelNotify();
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
      g_kernelCv.wait_for(lock, std::chrono::milliseconds(slice));
    } else if (deadline == UINT64_MAX) {
      g_kernelCv.wait(lock);
    } else {
      g_kernelCv.wait_for(lock, std::chrono::milliseconds(deadline - now));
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
