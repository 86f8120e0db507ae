// In-process events, mutexes and semaphores: plain state under KernelLock(), their waiters woken by
// KernelNotify(this).
#include <algorithm>
#include <vector>

#include "sync/SyncObjects.h"
#include "thread/ThreadExit.h"

namespace win::detail {
namespace {

// Implements events, semaphores and mutexes for use within one process. A wait first asks
// IsSignaled and then calls Acquire to take the object; neither locks, so the caller must hold
// KernelLock() across both. Set, Reset and Release take that lock themselves. Acquire returns true
// only for a mutex whose last owner ended while holding it, which is why each thread keeps a list
// of the mutexes it owns.
class LocalEvent : public EventObject {
 public:
  LocalEvent(bool manual, bool signaled) : manual_(manual), signaled_(signaled) {}
  bool IsSignaled(DWORD) override { return signaled_; }
  bool Acquire(DWORD) override {
    if (!manual_)
      signaled_ = false;  // an auto-reset event lets exactly one waiter through
    return false;
  }
  void Set() override {
    std::lock_guard lock(KernelLock());
    signaled_ = true;
    KernelNotify(this);
  }
  void Reset() override {
    std::lock_guard lock(KernelLock());
    signaled_ = false;
  }

 private:
  const bool manual_;
  bool signaled_;
};

class LocalSemaphore : public SemaphoreObject {
 public:
  LocalSemaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool IsSignaled(DWORD) override { return count_ > 0; }
  bool Acquire(DWORD) override {
    --count_;
    return false;
  }
  DWORD Release(LONG n, LONG* previous) override {
    std::lock_guard lock(KernelLock());
    // The sum is made in 64 bits so that a large n cannot overflow. With count 4 and maximum 5,
    // releasing 2 gives 6 and fails, leaving both the count and *previous untouched.
    if (int64_t(count_) + n > maximum_)
      return ERROR_TOO_MANY_POSTS;
    if (previous)
      *previous = count_;
    count_ += n;
    KernelNotify(this);
    return ERROR_SUCCESS;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// Mutexes a thread owns, so that its end abandons them. Touched only by its thread under KernelLock().
struct OwnedMutexes {
  struct Entry {
    MutexObject* raw;  // compared only: never locked under KernelLock() to avoid running a destructor there
    std::weak_ptr<MutexObject> object;
  };
  std::vector<Entry> list;
};
thread_local OwnedMutexes* t_owned = nullptr;

void AbandonOwned(OwnedMutexes* owned, DWORD tid) {
  std::vector<std::shared_ptr<MutexObject>> keep;  // released after the lock: a last reference may go here
  // Destroying a named mutex takes the namespace lock, and OpenNamedObject takes that lock before
  // KernelLock(). Dropping a last reference in here would reverse that order and could deadlock.
  std::lock_guard lock(KernelLock());
  for (auto& e : owned->list)
    if (auto m = e.object.lock()) {
      m->Abandon(tid);
      KernelNotify(m.get());
      keep.push_back(std::move(m));
    }
  owned->list.clear();
}

class LocalMutex : public MutexObject {
 public:
  bool IsSignaled(DWORD tid) override { return owner_ == 0 || owner_ == tid; }
  bool Acquire(DWORD tid) override {
    // A nested acquire only raises the count, so the owner's list holds one entry per mutex. Two
    // acquires need two releases before the mutex is free.
    if (owner_ == tid) {
      ++recursion_;
      return false;
    }
    owner_ = tid;
    recursion_ = 1;
    NoteOwnership(this);
    bool abandoned = abandoned_;
    // The mark is cleared as it is reported, so just the first new owner learns of the
    // abandonment.
    abandoned_ = false;
    return abandoned;
  }
  bool Release(DWORD tid) override {
    std::lock_guard lock(KernelLock());
    if (owner_ != tid)
      return false;
    if (--recursion_ == 0) {
      owner_ = 0;
      ForgetOwnership(this);
      KernelNotify(this);
    }
    return true;
  }
  // Waiters are not woken here; AbandonOwned calls KernelNotify after it.
  void Abandon(DWORD tid) override {
    if (owner_ != tid)
      return;
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
  }

 private:
  DWORD owner_ = 0;
  DWORD recursion_ = 0;
  bool abandoned_ = false;
};

}  // namespace

void NoteOwnership(MutexObject* m) {
  if (!t_owned) {
    t_owned = new OwnedMutexes;
    DWORD tid = CurrentThreadId();
    // The hook is registered once per list, at the thread's first owned mutex. It clears t_owned
    // before freeing the list, so a later ForgetOwnership on this thread returns early.
    AtThreadExit([owned = t_owned, tid] {
      AbandonOwned(owned, tid);
      t_owned = nullptr;
      delete owned;
    });
  }
  // weak_from_this works only for an object held by a shared_ptr, so mutexes must be created with
  // make_shared as below.
  t_owned->list.push_back({m, m->weak_from_this()});
}

void ForgetOwnership(MutexObject* m) {
  if (!t_owned)
    return;
  auto& list = t_owned->list;
  // Entries of destroyed mutexes are dropped in the same pass, so they do not pile up in a
  // long-lived thread.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [m](const OwnedMutexes::Entry& e) { return e.raw == m || e.object.expired(); }),
             list.end());
}

ObjectPtr MakeLocalEvent(bool manualReset, bool initialState) {
  return std::make_shared<LocalEvent>(manualReset, initialState);
}
ObjectPtr MakeLocalMutex() {
  return std::make_shared<LocalMutex>();
}
ObjectPtr MakeLocalSemaphore(LONG initial, LONG maximum) {
  return std::make_shared<LocalSemaphore>(initial, maximum);
}

}  // namespace win::detail
