// Thread objects: CreateThread / _beginthreadex threads, and objects made on demand for threads of other
// origin (the main thread, std::thread) when they ask for GetCurrentThread(). A thread handle is signalled
// once the thread has run its exit hooks (abandoning its mutexes).
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>

#include <win/thread.h>

#include "kernel/KernelObject.h"
#include "thread/ThreadExit.h"

using namespace win::detail;

namespace {

class ThreadObject : public KernelObject {
 public:
  bool IsSignaled(DWORD) override { return ended_; }

  // Fields below are read and written under KernelLock().
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD tid = 0;
  DWORD exitCode = STILL_ACTIVE;
  DWORD suspendCount = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  std::condition_variable changed;  // tid published (fallback only), resumed

  void Finish(DWORD code) {
    std::lock_guard lock(KernelLock());
    exitCode = code;
    ended_ = true;
    KernelNotify(this);
  }

 private:
  bool ended_ = false;
};

thread_local std::shared_ptr<ThreadObject> t_self;
thread_local bool t_exitCodeSet = false;
thread_local DWORD t_exitCode = 0;

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_self) {
    auto self = std::make_shared<ThreadObject>();
    self->tid = CurrentThreadId();
    t_self = self;
    AtThreadExit([self] { self->Finish(t_exitCodeSet ? t_exitCode : 0); });
  }
  return t_self;
}

ObjectPtr ResolvePseudo(HANDLE h) {
  if (h == GetCurrentThread())
    return CurrentThreadObject();
  return nullptr;  // GetCurrentProcess(): no process object in this area
}

const bool g_resolverInstalled = (SetPseudoHandleResolver(&ResolvePseudo), true);

// Ends a CreateThread thread, on return from its routine or on ExitThread's unwinding.
struct Finisher {
  std::shared_ptr<ThreadObject> self;
  bool returned = false;
  DWORD code = 0;
  ~Finisher() {
    RunThreadExitHooks();
    self->Finish(returned ? code : t_exitCodeSet ? t_exitCode : 0);
  }
};

void* ThreadMain(void* arg) {
  std::shared_ptr<ThreadObject> self = std::move(*static_cast<std::shared_ptr<ThreadObject>*>(arg));
  delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
  t_self = self;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  {
    std::unique_lock lock(KernelLock());
    self->tid = CurrentThreadId();  // the creator may not have stored it yet: the same value
    self->changed.notify_all();
    self->changed.wait(lock, [&] { return self->suspendCount == 0; });
    start = self->start;
    parameter = self->parameter;
  }
  Finisher finisher{self};
  finisher.code = start(parameter);
  finisher.returned = true;
  return nullptr;
}

// The kernel id of a thread that may not have run yet. The clone call stores it for the creator before
// pthread_create returns, and a thread CPU clock id carries it: ((~tid) << 3) | 6, by the kernel's encoding.
DWORD KernelIdOf(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0 || (clock & 7) != 6)
    return 0;
  return static_cast<DWORD>(~(clock >> 3));
}

std::shared_ptr<ThreadObject> ReferenceThread(HANDLE h) {
  auto t = std::dynamic_pointer_cast<ThreadObject>(ReferenceHandle(h));
  if (!t)
    SetLastError(ERROR_INVALID_HANDLE);
  return t;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES,
                    SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter,
                    DWORD dwCreationFlags,
                    LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = std::make_shared<ThreadObject>();
  obj->start = lpStartAddress;
  obj->parameter = lpParameter;
  obj->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (dwStackSize > 0) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t size = (dwStackSize + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : size);
  }
  auto* arg = new std::shared_ptr<ThreadObject>(obj);
  pthread_t thread;
  // Joinable until its id is read, so the pthread_t stays valid even if the thread has already ended.
  int r = pthread_create(&thread, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete arg;
    SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The creator does not wait for the new thread to run: under load that wait cost milliseconds per thread.
  DWORD kernelId = KernelIdOf(thread);
  pthread_detach(thread);
  DWORD tid;
  {
    std::unique_lock lock(KernelLock());
    if (kernelId != 0)
      obj->tid = kernelId;
    else
      obj->changed.wait(lock, [&] { return obj->tid != 0; });
    tid = obj->tid;
  }
  if (lpThreadId)
    *lpThreadId = tid;
  return InsertHandle(std::move(obj));
}

uintptr_t _beginthreadex(void* security,
                         unsigned stack_size,
                         unsigned(__stdcall* start_address)(void*),
                         void* arglist,
                         unsigned initflag,
                         unsigned* thrdaddr) {
  DWORD tid = 0;
  HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stack_size, start_address, arglist,
                          initflag & CREATE_SUSPENDED, &tid);
  if (!h) {
    errno = GetLastError() == ERROR_INVALID_PARAMETER ? EINVAL : EAGAIN;
    return 0;
  }
  if (thrdaddr)
    *thrdaddr = tid;
  return reinterpret_cast<uintptr_t>(h);
}

void ExitThread(DWORD dwExitCode) {
  t_exitCode = dwExitCode;
  t_exitCodeSet = true;
  pthread_exit(nullptr);
}

void _endthreadex(unsigned retval) {
  ExitThread(retval);
}

DWORD ResumeThread(HANDLE hThread) {
  auto t = ReferenceThread(hThread);
  if (!t)
    return DWORD(-1);
  std::lock_guard lock(KernelLock());
  DWORD previous = t->suspendCount;
  if (t->suspendCount > 0 && --t->suspendCount == 0)
    t->changed.notify_all();
  return previous;
}

HANDLE GetCurrentThread() {
  return reinterpret_cast<HANDLE>(intptr_t(-2));
}

DWORD GetCurrentThreadId() {
  return CurrentThreadId();
}

DWORD GetThreadId(HANDLE Thread) {
  auto t = ReferenceThread(Thread);
  if (!t)
    return 0;
  std::lock_guard lock(KernelLock());
  return t->tid;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto t = ReferenceThread(hThread);
  if (!t)
    return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  *lpExitCode = t->exitCode;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  auto t = ReferenceThread(hThread);
  if (!t)
    return FALSE;
  bool valid = (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST) ||
               nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  t->priority = nPriority;
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  auto t = ReferenceThread(hThread);
  if (!t)
    return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(KernelLock());
  return t->priority;
}
