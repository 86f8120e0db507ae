#pragma once
// Internal: the object kinds behind the handles of win/sync.h. Each kind has an in-process form (LocalObjects)
// and a cross-process form for named objects (NamedObjects). State changes happen under KernelLock().
#include <string>

#include "kernel/KernelObject.h"

namespace win::detail {

enum class ObjectType : uint32_t { Event = 1, Mutex = 2, Semaphore = 3 };

class EventObject : public KernelObject {
 public:
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  // False when thread `tid` does not own the mutex.
  virtual bool Release(DWORD tid) = 0;
  // Under KernelLock(), on the ending thread `tid`: gives up what it still owns; the next taker is told.
  virtual void Abandon(DWORD tid) = 0;
};

// Under KernelLock(): the calling thread took `m` (not recursively); its end will abandon `m`.
void NoteOwnership(MutexObject* m);
// Under KernelLock(): the calling thread no longer owns `m`.
void ForgetOwnership(MutexObject* m);

class SemaphoreObject : public KernelObject {
 public:
  // ERROR_SUCCESS, or the error that leaves the count unchanged.
  virtual DWORD Release(LONG count, LONG* previous) = 0;
};

ObjectPtr MakeLocalEvent(bool manualReset, bool initialState);
ObjectPtr MakeLocalMutex();
ObjectPtr MakeLocalSemaphore(LONG initial, LONG maximum);

// Creation arguments of a named object, used only when the name is new.
struct NamedInit {
  bool manualReset = false;
  bool initialState = false;
  LONG initialCount = 0;
  LONG maximumCount = 0;
  bool initialOwner = false;  // a new mutex is owned by the calling thread before any other process can see it
};

// Opens the object of `type` named `name` (the caller's wide name) or, with `create`, makes it when the name is
// free. Returns nullptr with the error set (ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE for a name held by
// another type, ERROR_FILENAME_EXCED_RANGE, ERROR_ACCESS_DENIED). `*existed` tells whether it was there.
ObjectPtr OpenNamedObject(ObjectType type, const wchar_t* name, bool create, const NamedInit& init, bool* existed);

}  // namespace win::detail
