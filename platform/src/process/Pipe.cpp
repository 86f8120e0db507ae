// Anonymous pipes and the inherit flag of descriptor handles.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <win/process.h>

#include "file/FileObject.h"

namespace {
// Pipe ends are file objects of kind Pipe, so ReadFile / WriteFile and CreateProcessW's standard handles take them.
std::shared_ptr<win::detail::FileObject> MakePipeEnd(int fd, bool inherit) {
  auto end = std::make_shared<win::detail::FileObject>(fd, win::detail::FileObject::Kind::Pipe);
  end->SetInheritable(inherit);
  return end;
}
}  // namespace

BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize) {
  if (!hReadPipe || !hWritePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  // Both ends are close-on-exec from the moment they exist, so a fork and exec on another thread
  // cannot carry them into a child by accident.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    // EMFILE and ENFILE are the per-process and system-wide descriptor limits; other errors are
    // reported as lack of memory.
    SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Null attributes leave both ends non-inheritable. One flag covers the pair;
  // SetHandleInformation can then change a single end.
  bool inherit = lpPipeAttributes && lpPipeAttributes->bInheritHandle;
  *hReadPipe = win::detail::InsertHandle(MakePipeEnd(fds[0], inherit));
  *hWritePipe = win::detail::InsertHandle(MakePipeEnd(fds[1], inherit));
  return TRUE;
}

BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
  auto obj = std::dynamic_pointer_cast<win::detail::FdObject>(win::detail::ReferenceHandle(hObject));
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // dwMask selects and dwFlags gives the value: mask HANDLE_FLAG_INHERIT with flags 0 clears the
  // flag, while mask 0 changes nothing and still succeeds.
  if (dwMask & HANDLE_FLAG_INHERIT)
    obj->SetInheritable((dwFlags & HANDLE_FLAG_INHERIT) != 0);
  return TRUE;
}

BOOL GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags) {
  auto obj = std::dynamic_pointer_cast<win::detail::FdObject>(win::detail::ReferenceHandle(hObject));
  if (!obj || !lpdwFlags) {
    // A bad handle takes precedence over a null lpdwFlags when both are wrong.
    SetLastError(obj ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpdwFlags = obj->Inheritable() ? HANDLE_FLAG_INHERIT : 0;
  return TRUE;
}
