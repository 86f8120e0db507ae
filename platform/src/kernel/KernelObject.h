#pragma once
// Internal: the kernel-object model behind HANDLE, shared by the sync, thread, process and window code of the
// platform library. Not installed for other deliverables.
//
// Every object's signal state is read and changed under the one kernel lock; a change is followed by
// KernelNotify(object), which wakes the waiters registered on that object to re-check (KernelNotify() wakes
// every waiter). Objects whose state lives in another process (cross-process named objects) say IsPolled(),
// and waits that include one re-check every few milliseconds.
#include <win/types.h>

#include <memory>
#include <mutex>
#include <vector>

namespace win::detail {

struct Waiter;
struct WaiterRegistry;

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Under KernelLock(): would a wait by thread `tid` be satisfied now?
  virtual bool IsSignaled(DWORD tid) = 0;
  // Under KernelLock(), once a wait by `tid` is satisfied by this object: takes what the wait consumes (resets
  // an auto-reset event, takes a mutex or a semaphore count). Returns true when the object was abandoned.
  virtual bool Acquire(DWORD tid) { return false; }
  // Under KernelLock(): IsSignaled(tid) returned true but the wait (a wait-all that found another object not
  // signalled) does not take this object. An object shared with another process claims what it found in
  // IsSignaled() so that no other process takes it before Acquire(); it gives the claim back here.
  virtual void Unclaim(DWORD tid) {}
  // True when the state can change without a local KernelNotify() (an object shared with another process).
  virtual bool IsPolled() const { return false; }

 private:
  friend struct WaiterRegistry;
  std::vector<Waiter*> waiters_;  // the waits now registered on this object; under the waiter lock
};

using ObjectPtr = std::shared_ptr<KernelObject>;

std::mutex& KernelLock();
// Wakes every waiter to re-check its objects. May be called with or without KernelLock() held. For a state
// that no single object holds (a composite wait, a shared process state).
void KernelNotify();
// Wakes the waiters registered on `object` (every waiter when it is null). May be called with or without
// KernelLock() held, after the change was made under it.
void KernelNotify(KernelObject* object);

// Handle table. Handle values are multiples of 4 from 4 upward and are not reused while the process runs.
HANDLE InsertHandle(ObjectPtr object);
// The object behind `h`, or nullptr (invalid, closed, or null handle). Pseudo-handles go through the resolver.
ObjectPtr ReferenceHandle(HANDLE h);
// Removes `h` from the table; false when it was not there.
bool RemoveHandle(HANDLE h);
// Resolver for pseudo-handles (GetCurrentThread(), GetCurrentProcess()), installed by the code that owns them.
using PseudoResolver = ObjectPtr (*)(HANDLE h);
void SetPseudoHandleResolver(PseudoResolver resolver);

// Waits for one (waitAll = false) or all of `count` objects. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or
// WAIT_TIMEOUT. `extra`, when given, is one more object checked after the others in a wait-any (MsgWait's input
// queue); its index is `count`. Time-outs follow win::GetClock().
DWORD WaitObjects(const ObjectPtr* objects, DWORD count, bool waitAll, DWORD ms, KernelObject* extra = nullptr);

// The calling thread's id (the kernel thread id, 32 bits), as GetCurrentThreadId() returns it.
DWORD CurrentThreadId();

// The calling thread's last-error value.
DWORD& LastErrorSlot();

}  // namespace win::detail
