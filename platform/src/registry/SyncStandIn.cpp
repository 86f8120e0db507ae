// TEMPORARY: weak, minimal unnamed events (see SyncStandIn.h). The sync area's strong definitions win at link
// time; delete this file once they are in.
#include "registry/SyncStandIn.h"

#include "kernel/KernelObject.h"

namespace {

class StandInEvent : public win::detail::KernelObject {
 public:
  StandInEvent(bool manual, bool on) : manual_(manual), on_(on) {}
  bool IsSignaled(DWORD) override { return on_; }
  bool Acquire(DWORD) override {
    // An auto-reset event is consumed by the wait that acquires it, while a manual one stays on
    // until ResetEvent.
    if (!manual_)
      on_ = false;
    return false;
  }
  void Set(bool on) {
    // The flag changes and the notification goes out under one hold of the lock, so a waiter that
    // checks the flag under the same lock cannot slip between the two.
    std::lock_guard lock(win::detail::KernelLock());
    on_ = on;
    win::detail::KernelNotify();
  }

 private:
  bool manual_;
  bool on_;  // under KernelLock()
};

std::shared_ptr<StandInEvent> EventOf(HANDLE h) {
  // Empty both for an unknown handle and for a handle to another kind of object, so callers need
  // just one check.
  return std::dynamic_pointer_cast<StandInEvent>(win::detail::ReferenceHandle(h));
}

}  // namespace

__attribute__((weak)) HANDLE CreateEventW(LPSECURITY_ATTRIBUTES,
                                          BOOL bManualReset,
                                          BOOL bInitialState,
                                          LPCWSTR lpName) {
  // An empty name counts as unnamed; a real name is refused, since nothing here could find the
  // event by it again.
  if (lpName && *lpName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return win::detail::InsertHandle(std::make_shared<StandInEvent>(bManualReset != FALSE, bInitialState != FALSE));
}

__attribute__((weak)) BOOL SetEvent(HANDLE hEvent) {
  auto event = EventOf(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(true);
  return TRUE;
}

__attribute__((weak)) BOOL ResetEvent(HANDLE hEvent) {
  auto event = EventOf(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(false);
  return TRUE;
}

__attribute__((weak)) DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  // Any kernel object can be waited for, not just events. The reference held here keeps the object
  // alive if another thread closes the handle during the wait.
  win::detail::ObjectPtr object = win::detail::ReferenceHandle(hHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return win::detail::WaitObjects(&object, 1, false, dwMilliseconds);
}

__attribute__((weak)) BOOL CloseHandle(HANDLE hObject) {
  if (!win::detail::RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
