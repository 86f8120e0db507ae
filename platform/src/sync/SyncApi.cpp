// The Win32 entry points of win/sync.h over the kernel-object core.
#include <errno.h>
#include <unistd.h>

#include <win/sync.h>

#include "kernel/KernelObject.h"
#include "kernel/Utf8.h"
#include "sync/SyncObjects.h"

using namespace win::detail;

namespace {

// GetCurrentProcess hands this value out as a constant and no InsertHandle call stands behind it,
// so CloseHandle has to recognise it before it goes to the handle table.
constexpr intptr_t kCurrentProcess = -1;
constexpr intptr_t kCurrentThread = -2;

// On Win32 -1 is also INVALID_HANDLE_VALUE, so CloseHandle reports success for that value too.
bool IsPseudo(HANDLE h) {
  intptr_t v = reinterpret_cast<intptr_t>(h);
  return v == kCurrentProcess || v == kCurrentThread;
}

template <class T>
std::shared_ptr<T> Reference(HANDLE h) {
  // A handle that refers to nothing and a live handle to another kind of object both come out
  // null, so SetEvent on a mutex handle fails with ERROR_INVALID_HANDLE. The returned shared_ptr
  // keeps the object alive for the caller's operation even if another thread closes the handle
  // meanwhile.
  auto obj = std::dynamic_pointer_cast<T>(ReferenceHandle(h));
  if (!obj)
    SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

bool HasName(LPCWSTR name) {
  // An empty name counts as no name: CreateObject then makes an unnamed object, and OpenObject
  // refuses it.
  return name && *name;
}

// Makes the object (unnamed: in-process) and a handle to it; last error ERROR_ALREADY_EXISTS when the name was
// taken by an object of the same type, else ERROR_SUCCESS.
HANDLE CreateObject(ObjectType type,
                    LPCWSTR name,
                    const NamedInit& init,
                    ObjectPtr (*makeLocal)(const NamedInit&),
                    bool* existed) {
  *existed = false;
  // makeLocal is a plain function pointer, so the lambdas passed for it cannot capture and must
  // take their arguments from init. Only the named path can turn *existed true.
  ObjectPtr obj = HasName(name) ? OpenNamedObject(type, name, true, init, existed) : makeLocal(init);
  // OpenNamedObject has already set the last error; leave it as it is.
  if (!obj)
    return nullptr;
  HANDLE h = InsertHandle(std::move(obj));
  // Both a new and an already existing object return a handle, so the last error is the caller's
  // only way to tell them apart. It is written on plain success too, or a stale
  // ERROR_ALREADY_EXISTS could mislead.
  SetLastError(*existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenObject(ObjectType type, LPCWSTR name) {
  if (!HasName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  // With create false the NamedInit is only a filler, and `existed` is not looked at.
  ObjectPtr obj = OpenNamedObject(type, name, false, NamedInit{}, &existed);
  if (!obj)
    return nullptr;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(obj));
}

}  // namespace

BOOL CloseHandle(HANDLE hObject) {
  if (IsPseudo(hObject))
    return TRUE;
  if (!RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle,
                     HANDLE hSourceHandle,
                     HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle,
                     DWORD dwDesiredAccess,
                     BOOL bInheritHandle,
                     DWORD dwOptions) {
  // Both process arguments must be this process's pseudo handle; copying to or from another
  // process is refused.
  if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ObjectPtr obj = ReferenceHandle(hSourceHandle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The copy is inserted before the source is closed, and obj holds a reference throughout, so
  // DUPLICATE_CLOSE_SOURCE cannot destroy the object in between. With a null target that option
  // simply closes the source.
  if (lpTargetHandle)
    *lpTargetHandle = InsertHandle(obj);
  if (dwOptions & DUPLICATE_CLOSE_SOURCE)
    CloseHandle(hSourceHandle);
  return TRUE;
}

HANDLE GetCurrentProcess() {
  return reinterpret_cast<HANDLE>(kCurrentProcess);
}
DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  NamedInit init;
  // BOOL is an integer and any nonzero value means true, so it is compared with FALSE; 2 counts as
  // true.
  init.manualReset = bManualReset != FALSE;
  init.initialState = bInitialState != FALSE;
  bool existed;
  return CreateObject(
      ObjectType::Event, lpName, init, [](const NamedInit& i) { return MakeLocalEvent(i.manualReset, i.initialState); },
      &existed);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (!lpName)
    return CreateEventW(sa, bManualReset, bInitialState, nullptr);
  // The narrow name is read as UTF-8, not in the CP_ACP page that CString uses. The wide copy must
  // live until the call below returns, because only its pointer is passed on.
  std::wstring name = Utf8ToWide(lpName);
  return CreateEventW(sa, bManualReset, bInitialState, name.c_str());
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
  return OpenObject(ObjectType::Event, lpName);
}

BOOL SetEvent(HANDLE hEvent) {
  auto ev = Reference<EventObject>(hEvent);
  if (!ev)
    return FALSE;
  ev->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto ev = Reference<EventObject>(hEvent);
  if (!ev)
    return FALSE;
  ev->Reset();
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  NamedInit init;
  init.initialOwner = bInitialOwner != FALSE;
  bool existed;
  return CreateObject(
      ObjectType::Mutex, lpName, init,
      [](const NamedInit& i) {
        ObjectPtr m = MakeLocalMutex();
        if (i.initialOwner) {
          // Ownership is a state change, so it needs KernelLock(). No other thread has seen this
          // mutex yet, so nobody else can own it.
          std::lock_guard lock(KernelLock());
          m->Acquire(CurrentThreadId());
        }
        return m;
      },
      &existed);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  return OpenObject(ObjectType::Mutex, lpName);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto m = Reference<MutexObject>(hMutex);
  if (!m)
    return FALSE;
  if (!m->Release(CurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  // Checked before the name is looked up, so bad counts fail even if the named semaphore already
  // exists and these counts would go unused.
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  NamedInit init;
  init.initialCount = lInitialCount;
  init.maximumCount = lMaximumCount;
  bool existed;
  return CreateObject(
      ObjectType::Semaphore, lpName, init,
      [](const NamedInit& i) { return MakeLocalSemaphore(i.initialCount, i.maximumCount); }, &existed);
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) {
  return OpenObject(ObjectType::Semaphore, lpName);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto sem = Reference<SemaphoreObject>(hSemaphore);
  if (!sem)
    return FALSE;
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = sem->Release(lReleaseCount, lpPreviousCount);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  // With a single object wait-any and wait-all mean the same, and FALSE skips the duplicate check.
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  // The upper limit is also the size of the array below.
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  ObjectPtr objects[MAXIMUM_WAIT_OBJECTS];  // held for the whole wait: a CloseHandle meanwhile keeps them alive
  for (DWORD i = 0; i < nCount; ++i) {
    objects[i] = ReferenceHandle(lpHandles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Objects are compared, not handle values, so a handle and its DuplicateHandle copy clash. For
    // {A, B, copy of A} the match comes at i = 2, j = 0. A wait for any one object accepts
    // duplicates.
    if (bWaitAll)
      for (DWORD j = 0; j < i; ++j)
        if (objects[j] == objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  return WaitObjects(objects, nCount, bWaitAll != FALSE, dwMilliseconds);
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  InitializeCriticalSectionAndSpinCount(cs, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // A Win32 critical section may be entered again by the thread that owns it, where a default
  // pthread mutex could deadlock. Each enter needs its own leave.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  int r = pthread_mutex_init(&cs->Mutex, &a);
  pthread_mutexattr_destroy(&a);
  // The count is only stored; EnterCriticalSection goes straight to the pthread lock.
  cs->SpinCount = dwSpinCount;
  if (r != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_lock(&cs->Mutex);
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  // The owning thread succeeds here again, since the mutex is recursive; it then owes one more
  // leave.
  return pthread_mutex_trylock(&cs->Mutex) == 0;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_unlock(&cs->Mutex);
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  // The mutex must be unlocked by now: POSIX leaves destroying a locked one undefined.
  pthread_mutex_destroy(&cs->Mutex);
}
