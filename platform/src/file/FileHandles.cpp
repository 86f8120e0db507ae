// CreateFileW and the calls on file handles.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/FileInternal.h"
#include "file/FileObject.h"

using win::detail::FileFromHandle;
using win::detail::FileObject;

namespace {
// A pipe whose reader has gone must give ERROR_BROKEN_PIPE / ERROR_NO_DATA, never kill the process: block SIGPIPE
// around the write and take back the one it raised.
ssize_t WriteToPipe(int fd, const void* data, size_t size) {
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending belongs to someone else and must not be swallowed below.
  bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ssize_t n = write(fd, data, size);
  int err = errno;
  // The signal has to be taken while it is still blocked; restoring the mask first would deliver
  // it. The zero timeout keeps this from waiting when nothing is pending.
  if (n < 0 && err == EPIPE && !wasPending) {
    timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  // The calls since the write may have changed errno, and WriteFile decides by it whether to retry
  // or which error to report.
  errno = err;
  return n;
}
}  // namespace
using win::detail::SetLastErrorFromErrno;
using win::detail::ShareTable;

namespace {

// dataAccess is the request reduced to GENERIC_READ and GENERIC_WRITE, while rawAccess keeps the
// single rights that the append test needs. A request with neither read nor write still opens
// read-only, since a descriptor is needed for queries.
int OpenFlags(DWORD dataAccess, DWORD rawAccess, DWORD flags) {
  int f = O_CLOEXEC;
  bool rd = dataAccess & GENERIC_READ, wr = dataAccess & GENERIC_WRITE;
  f |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  // Append-only access without the right to write anywhere else.
  if ((rawAccess & FILE_APPEND_DATA) && !(rawAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
    f |= O_APPEND;
  if (flags & FILE_FLAG_WRITE_THROUGH)
    f |= O_DSYNC;
  return f;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    SetLastError(!lpFileName || !*lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD access = win::detail::DataAccess(dwDesiredAccess);
  // Truncating needs write access, so this is refused before anything is opened.
  if (dwCreationDisposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = win::ToNativePath(lpFileName);
  bool backup = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  int flags = OpenFlags(access, dwDesiredAccess, dwFlagsAndAttributes);
  bool creates = dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING;
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  // The share check and the registration are one step, and truncation waits until the check has passed.
  std::lock_guard lock(ShareTable::Lock());
  bool existed = true;
  int fd = -1;
  // Opening and creating are separate calls so that existed is known for certain. Another process
  // may create the file between them, giving EEXIST, or delete it again before the next open; each
  // round starts over, and the limit of eight keeps this from going on forever.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (dwCreationDisposition != CREATE_NEW) {
      fd = open(path.c_str(), flags);
      // A folder cannot be opened for writing, so with backup semantics it is opened again
      // read-only.
      if (fd < 0 && errno == EISDIR && backup)
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0 || errno != ENOENT || !creates)
        break;
    }
    // Not there (or CREATE_NEW): make it, and know that we made it.
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      existed = false;
      break;
    }
    if (errno != EEXIST || dwCreationDisposition == CREATE_NEW)
      break;
  }
  if (fd < 0) {
    // errno is saved first because ErrnoToWin32 may call stat. EEXIST needs its own case here, as
    // the general table would turn it into ERROR_ALREADY_EXISTS.
    int err = errno;
    if (err == EEXIST && dwCreationDisposition == CREATE_NEW)
      SetLastError(ERROR_FILE_EXISTS);
    else
      SetLastError(win::detail::ErrnoToWin32(err, path));
    return INVALID_HANDLE_VALUE;
  }
  // The checks below use the opened descriptor rather than the path, so they describe the very
  // file that was opened even if the name now points elsewhere.
  struct stat st;
  fstat(fd, &st);
  bool isDir = S_ISDIR(st.st_mode);
  if (isDir && !backup) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A file this call created skips the check and is just registered below.
  if (existed && ShareTable::Conflicts(st.st_dev, st.st_ino, dwDesiredAccess, dwShareMode)) {
    close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  bool mustTruncate = existed && !isDir &&
                  (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
  if (mustTruncate) {
    // CREATE_ALWAYS is allowed with read access alone, and ftruncate refuses a read-only
    // descriptor, so that case goes through the path.
    int rc = (flags & (O_WRONLY | O_RDWR)) ? ftruncate(fd, 0) : truncate(path.c_str(), 0);
    if (rc != 0) {
      int err = errno;
      close(fd);
      SetLastError(win::detail::ErrnoToWin32(err, path));
      return INVALID_HANDLE_VALUE;
    }
  }
  FileObject::Kind kind = isDir                 ? FileObject::Kind::Directory
                          : S_ISFIFO(st.st_mode) ? FileObject::Kind::Pipe
                          : S_ISCHR(st.st_mode)  ? FileObject::Kind::Char
                                                 : FileObject::Kind::Disk;
  auto object = std::make_shared<FileObject>(fd, kind, path, dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE);
  // An open without data access, such as one that only queries attributes, leaves no entry in the
  // share table. The object gets the same values that were added, so the two calls must stay in
  // step.
  if (win::detail::DataAccess(dwDesiredAccess)) {
    ShareTable::Add(st.st_dev, st.st_ino, dwDesiredAccess, dwShareMode);
    object->SetShareEntry(st.st_dev, st.st_ino, dwDesiredAccess, dwShareMode);
  }
  HANDLE h = win::detail::InsertHandle(std::move(object));
  bool reportsExisting =
      existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  // The last error is part of a successful result: OPEN_ALWAYS on a present file gives a valid
  // handle and ERROR_ALREADY_EXISTS, on a new one ERROR_SUCCESS.
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead)
    *lpNumberOfBytesRead = 0;
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  if (!lpBuffer && nNumberOfBytesToRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The two halves form a 64-bit position: OffsetHigh 1 and Offset 16 give 4294967312.
  off_t at = lpOverlapped ? off_t((uint64_t(lpOverlapped->u.s.OffsetHigh) << 32) | lpOverlapped->u.s.Offset) : 0;
  char* p = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  // A disk file gives every byte up to the end; a pipe gives what has arrived.
  while (done < nNumberOfBytesToRead) {
    ssize_t n = lpOverlapped ? pread(file->fd(), p + done, nNumberOfBytesToRead - done, at + done)
                             : read(file->fd(), p + done, nNumberOfBytesToRead - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Bytes read before the failure are still counted for the caller, though the call returns
    // FALSE.
    if (n < 0) {
      SetLastErrorFromErrno();
      if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = done;
      return FALSE;
    }
    if (n == 0)
      break;
    done += DWORD(n);
    // Asking a pipe again could block although data is already in hand.
    if (file->kind() == FileObject::Kind::Pipe)
      break;
  }
  if (lpOverlapped) {
    // pread leaves the file position alone, so it is moved past the bytes read here, and a later
    // call without lpOverlapped continues from there.
    lseek(file->fd(), at + done, SEEK_SET);
    lpOverlapped->InternalHigh = done;
  }
  if (lpNumberOfBytesRead)
    *lpNumberOfBytesRead = done;
  // Zero bytes from a pipe mean that no writer is left.
  if (done == 0 && nNumberOfBytesToRead > 0 && file->kind() == FileObject::Kind::Pipe) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  // With an explicit offset, the end of the file is an error. Without one, the call returns TRUE
  // with a count of 0.
  if (done == 0 && nNumberOfBytesToRead > 0 && lpOverlapped) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten)
    *lpNumberOfBytesWritten = 0;
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t at = lpOverlapped ? off_t((uint64_t(lpOverlapped->u.s.OffsetHigh) << 32) | lpOverlapped->u.s.Offset) : 0;
  const char* p = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  // A short write is continued from where it stopped, so TRUE means that every byte was accepted.
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = lpOverlapped ? pwrite(file->fd(), p + done, nNumberOfBytesToWrite - done, at + done)
              : file->kind() == FileObject::Kind::Pipe
                  ? WriteToPipe(file->fd(), p + done, nNumberOfBytesToWrite - done)
                  : write(file->fd(), p + done, nNumberOfBytesToWrite - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno; without this an old value would be reported. ENOSPC
      // becomes ERROR_DISK_FULL.
      if (n == 0)
        errno = ENOSPC;
      SetLastErrorFromErrno();
      if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = done;
      return FALSE;
    }
    done += DWORD(n);
  }
  if (lpOverlapped) {
    // As in ReadFile, the position has to be moved by hand after pwrite.
    lseek(file->fd(), at + done, SEEK_SET);
    lpOverlapped->InternalHigh = done;
  }
  if (lpNumberOfBytesWritten)
    *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                                                   : dwMoveMethod == FILE_END       ? SEEK_END
                                                                                    : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The start point is found first so that the target can be checked before the file position
  // changes. From 10, a move of -20 gives -10, which is refused with the position still at 10.
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = lseek(file->fd(), 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    base = fstat(file->fd(), &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  // Win32 refuses a position before the start with its own code (lseek would say EINVAL).
  if (base + liDistanceToMove.QuadPart < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  off_t pos = lseek(file->fd(), base + liDistanceToMove.QuadPart, SEEK_SET);
  if (pos < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (lpNewFilePointer)
    lpNewFilePointer->QuadPart = pos;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER move, pos;
  // With a high half, the low one must count as unsigned, or its sign would overwrite the high
  // bits: high -1 and low -16 join to the 64-bit value -16. Without a high half, the low one is a
  // signed distance.
  move.QuadPart = lpDistanceToMoveHigh ? LONGLONG((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) |
                                                  uint32_t(lDistanceToMove))
                                       : LONGLONG(lDistanceToMove);
  if (!SetFilePointerEx(hFile, move, &pos, dwMoveMethod))
    return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh)
    *lpDistanceToMoveHigh = pos.u.HighPart;
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER. Callers tell the two
  // apart by the last error, which SetFilePointerEx has set to ERROR_SUCCESS.
  return pos.u.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  // The current position becomes the size: the file is cut there, or extended with zeros if the
  // position lies beyond the end.
  off_t pos = lseek(file->fd(), 0, SEEK_CUR);
  if (pos < 0 || ftruncate(file->fd(), pos) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  struct stat st;
  if (fstat(file->fd(), &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (lpFileSize)
    lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size))
    return INVALID_FILE_SIZE;
  if (lpFileSizeHigh)
    *lpFileSizeHigh = DWORD(size.u.HighPart);
  SetLastError(ERROR_SUCCESS);  // a size whose low part is INVALID_FILE_SIZE is told apart by the last error
  return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  if (fsync(file->fd()) != 0 && errno != EINVAL) {  // EINVAL: a pipe or device, nothing to flush
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  struct stat st;
  if (fstat(file->fd(), &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  // The empty path makes CreationTimeOf ask about the descriptor itself.
  if (lpCreationTime)
    *lpCreationTime = win::detail::CreationTimeOf(file->fd(), "", st);
  if (lpLastAccessTime)
    *lpLastAccessTime = win::detail::UnixToFileTime(st.st_atim);
  if (lpLastWriteTime)
    *lpLastWriteTime = win::detail::UnixToFileTime(st.st_mtim);
  return TRUE;
}

// The creation time is ignored; Linux has no call to set it.
BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FALSE;
  auto pick = [](const FILETIME* ft) {
    // Null, zero and all-ones leave the time as it is.
    if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
        (ft->dwLowDateTime == 0xFFFFFFFFu && ft->dwHighDateTime == 0xFFFFFFFFu)) {
      // UTIME_OMIT in the nanoseconds tells futimens to skip this time, so either time can be
      // changed alone.
      struct timespec omit{0, UTIME_OMIT};
      return omit;
    }
    return win::detail::FileTimeToUnix(*ft);
  };
  struct timespec times[2] = {pick(lpLastAccessTime), pick(lpLastWriteTime)};
  if (futimens(file->fd(), times) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  auto file = FileFromHandle(hFile);
  if (!file)
    return FILE_TYPE_UNKNOWN;
  // Clearing the last error lets a caller tell a real answer from the failure above.
  SetLastError(ERROR_SUCCESS);
  switch (file->kind()) {
    case FileObject::Kind::Pipe:
      return FILE_TYPE_PIPE;
    case FileObject::Kind::Char:
      return FILE_TYPE_CHAR;
    // Folders are reported as disk files too.
    default:
      return FILE_TYPE_DISK;
  }
}
