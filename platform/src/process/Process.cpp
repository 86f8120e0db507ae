// Process handles: ids, exit codes, OpenProcess / TerminateProcess and the executable path of a process.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <win/process.h>

#include "kernel/Utf8.h"
#include "process/ProcessObject.h"

namespace {
using win::detail::ProcessObject;

// Pseudo-handle for the calling process. It is tested for before ProcessHandle is called, so it
// needs no access rights.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(intptr_t(-1));

// The process object behind `h` when it holds one of `rights` (any of them); sets the last error otherwise.
std::shared_ptr<ProcessObject> ProcessHandle(HANDLE h, DWORD rights) {
  auto obj = std::dynamic_pointer_cast<ProcessObject>(win::detail::ReferenceHandle(h));
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // One matching bit is enough: a handle opened with just PROCESS_QUERY_LIMITED_INFORMATION passes
  // a check for kQueryRights.
  if (!(obj->Access() & rights)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return obj;
}

constexpr DWORD kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

}  // namespace

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess == kCurrentProcess) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto obj = ProcessHandle(hProcess, kQueryRights);
  if (!obj)
    return FALSE;
  // ExitCode reads the fields that SetReaped writes from the watcher's side, so both run under
  // this lock.
  std::lock_guard lock(win::detail::KernelLock());
  // False means the process has ended, but its status was never collected here and no kill through
  // this state recorded a code.
  if (!obj->State()->ExitCode(lpExitCode)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  // pid_t is a signed int, so a larger id would turn negative in the cast below.
  if (dwProcessId == 0 || dwProcessId > DWORD(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pid_t pid = pid_t(dwProcessId);
  // A child of ours must share the watcher's state: that is the object SetReaped fills in, so this
  // handle can report the real exit code. A fresh state would learn only that the process ended.
  win::detail::ProcessStatePtr state = win::detail::ChildWatcher::Get().Find(pid);
  if (!state) {
    // The pidfd keeps referring to this one process even if its number is reused later.
    int fd = int(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
    if (fd < 0) {
      SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The owner of /proc/<pid> is the process's effective user (root for processes that may not be inspected).
    struct stat st;
    std::string dir = "/proc/" + std::to_string(pid);
    // No ProcessState owns fd yet, so each failure path up to the make_shared below has to close
    // it; after that the destructor does.
    if (stat(dir.c_str(), &st) != 0) {
      close(fd);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (st.st_uid != geteuid()) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    state = std::make_shared<win::detail::ProcessState>(pid, fd, false);
  }
  return win::detail::InsertHandle(std::make_shared<ProcessObject>(std::move(state), dwDesiredAccess));
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (hProcess == kCurrentProcess)
    _exit(int(uExitCode));
  auto obj = ProcessHandle(hProcess, PROCESS_TERMINATE);
  if (!obj)
    return FALSE;
  const auto& state = obj->State();
  // A real handle to our own process ends here too. SIGKILL would lose uExitCode, as nothing would
  // be left to report the recorded code.
  if (state->Pid() == getpid())
    _exit(int(uExitCode));
  {
    // The lock covers just this check and is released before Kill, which takes it itself. The
    // process may end in between, hence the ESRCH case below.
    std::lock_guard lock(win::detail::KernelLock());
    if (state->Exited()) {
      SetLastError(ERROR_ACCESS_DENIED);  // as Win32 answers for a process that has already ended
      return FALSE;
    }
  }
  int err = state->Kill(uExitCode);
  if (err == 0 || err == ESRCH)  // ESRCH: it ended meanwhile, as asked
    return TRUE;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds) {
  return 0;
}

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, PDWORD lpdwSize) {
  if (!lpExeName || !lpdwSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = getpid();
  if (hProcess != kCurrentProcess) {
    auto obj = ProcessHandle(hProcess, kQueryRights);
    if (!obj)
      return FALSE;
    pid = obj->State()->Pid();
  }
  std::wstring path = win::detail::ExePathOf(pid);
  if (path.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // On entry *lpdwSize is the capacity in characters with the terminator, on success the length
  // without it. A 12-character path needs 13 and reports 12; on failure the value is left alone.
  if (path.size() + 1 > *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  wmemcpy(lpExeName, path.c_str(), path.size() + 1);
  *lpdwSize = DWORD(path.size());
  return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  // Refusing nSize 0 also keeps nSize - 1 below from wrapping round to a huge count.
  if (hModule != nullptr || !lpFilename || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  pid_t pid = getpid();
  if (hProcess != kCurrentProcess) {
    auto obj = ProcessHandle(hProcess, kQueryRights | PROCESS_VM_READ);
    if (!obj)
      return 0;
    pid = obj->State()->Pid();
  }
  std::wstring path = win::detail::ExePathOf(pid);
  if (path.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // A long path is cut to fit, not refused as in QueryFullProcessImageNameW: with nSize 5,
  // "/bin/sh" becomes "/bin" and 4 is returned.
  size_t n = std::min<size_t>(path.size(), nSize - 1);
  wmemcpy(lpFilename, path.c_str(), n);
  lpFilename[n] = 0;
  return DWORD(n);
}
