// Calls on files and folders by name.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include <win/private.h>

#include "file/FileInternal.h"
#include "file/FileObject.h"
#include "kernel/Utf8.h"

using win::ToNativePath;
using win::detail::ErrnoToWin32;
using win::detail::SetLastErrorFromErrno;
using win::detail::ShareTable;

namespace win::detail {
namespace {

// Copies the regular file `from` to `to` through a temporary file beside `to`; `noReplace` refuses an existing
// target with EEXIST. Times and mode bits of the source are kept. Sets errno on failure.
bool CopyRegularFile(const std::string& from, const std::string& to, bool noReplace, bool sync) {
  // Each failure before the temporary file exists saves errno around close(), which may overwrite
  // it, because callers turn errno into the Win32 error.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (S_ISDIR(st.st_mode))
      errno = EISDIR;
    int err = errno;
    close(in);
    errno = err;
    return false;
  }
  std::string temp;
  // The temporary file sits beside the target so that both are on one file system and the final
  // rename or link cannot fail for crossing devices. Until that step `to` keeps its old content,
  // so a failed copy leaves it as it was.
  int out = CreateTempBeside(to, temp);
  if (out < 0) {
    int err = errno;
    close(in);
    errno = err;
    return false;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count is a read error and drops the copy.
      ok = n == 0;
      break;
    }
    // write() may take less than it was given. With n = 65536 and 40000 bytes taken, the next
    // round starts at offset 40000 with the 25536 left.
    for (ssize_t off = 0; ok && off < n;) {
      ssize_t w = write(out, buf.data() + off, size_t(n - off));
      if (w < 0 && errno == EINTR)
        continue;
      // A write that takes nothing counts as a failure, or this loop would never end.
      ok = w > 0;
      off += w > 0 ? w : 0;
    }
    if (!ok)
      break;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Mode and times go on after the data, since writing would move the modification time again.
  // fsync comes last so that it covers them too.
  ok = ok && fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0 && (!sync || fsync(out) == 0);
  int err = errno;
  close(in);
  // close() stands first so that the descriptor is closed even when `ok` is already false; its own
  // failure also fails the copy.
  ok = close(out) == 0 && ok;
  if (ok) {
    int rc = noReplace ? renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
                       : rename(temp.c_str(), to.c_str());
    if (rc != 0 && noReplace && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: link() refuses an existing name just as well.
      rc = link(temp.c_str(), to.c_str());
    }
    if (rc == 0) {
      unlink(temp.c_str());  // no-op after rename; drops the extra name after link
      if (sync)
        SyncFolderOf(to);
      return true;
    }
    err = errno;
  }
  // Failures from the copy loop and from the final rename or link meet here, so no temporary file
  // stays behind.
  unlink(temp.c_str());
  errno = err ? err : EIO;
  return false;
}

}  // namespace

// rename(2) that refuses an existing target (EEXIST) when `noReplace`.
int RenameNative(const std::string& from, const std::string& to, bool noReplace) {
  if (!noReplace)
    return rename(from.c_str(), to.c_str());
  int rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // EINVAL is the answer of a file system that does not know the flag. lstat() does not follow
  // links, so a dangling link counts as an existing target too.
  if (rc != 0 && errno == EINVAL) {
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return -1;
    }
    rc = rename(from.c_str(), to.c_str());
  }
  return rc;
}

}  // namespace win::detail

// Tries a rename first and copies only when that fails with EXDEV. Existence, folder and
// share-mode checks come before it, so a refused move has changed nothing on disk.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !lpNewFileName || (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = ToNativePath(lpExistingFileName), to = ToNativePath(lpNewFileName);
  struct stat src, dst;
  // lstat() looks at a link itself, which is also what rename() moves.
  if (lstat(from.c_str(), &src) != 0) {
    SetLastErrorFromErrno(from);
    return FALSE;
  }
  bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
  bool targetExists = lstat(to.c_str(), &dst) == 0;
  // Two names of one inode, or the same name given twice, pass the checks on an existing target;
  // the rename then decides.
  bool sameFile = targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
  if (targetExists && !sameFile) {
    if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(dst.st_mode)) {  // Win32 never replaces a folder
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // The source loses its name and a replaced target loses its file, so open handles on both must
  // share DELETE. A target that is the source needs no second look, as the table is keyed by
  // inode.
  if (ShareTable::PathConflicts(from, DELETE) || (targetExists && !sameFile && ShareTable::PathConflicts(to, DELETE))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (win::detail::RenameNative(from, to, !replace) != 0) {
    if (errno != EXDEV) {
      SetLastError(ErrnoToWin32(errno, to));
      return FALSE;
    }
    // CopyRegularFile handles single files, so a folder cannot move to another file system even
    // with MOVEFILE_COPY_ALLOWED.
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(src.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    // The copy is synced before the source is unlinked; otherwise a crash in between could lose
    // both.
    if (!win::detail::CopyRegularFile(from, to, !replace, true)) {
      SetLastError(ErrnoToWin32(errno == EEXIST ? EEXIST : errno, to));
      return FALSE;
    }
    unlink(from.c_str());
    return TRUE;
  }
  // A rename changes the entries of two folders, so both are synced besides the file itself.
  if (dwFlags & MOVEFILE_WRITE_THROUGH) {
    int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    win::detail::SyncFolderOf(to);
    win::detail::SyncFolderOf(from);
  }
  return TRUE;
}

// Without MOVEFILE_REPLACE_EXISTING, a different file under the new name gives
// ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = ToNativePath(lpExistingFileName), to = ToNativePath(lpNewFileName);
  struct stat st;
  // stat() follows links, unlike the lstat() in MoveFileExW: copying a link copies the file it
  // leads to.
  if (stat(from.c_str(), &st) != 0) {
    SetLastErrorFromErrno(from);
    return FALSE;
  }
  struct stat dst;
  if (stat(to.c_str(), &dst) == 0) {
    if (bFailIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    // Device and inode are compared instead of the names, so a copy onto itself is also caught
    // through a hard link or a symbolic link.
    if (S_ISDIR(dst.st_mode) || (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // The copy reads one file and writes the other, so a handle opened without FILE_SHARE_READ on
  // the source blocks it, as does one without FILE_SHARE_WRITE on the target. A target that does
  // not exist yet never conflicts.
  if (ShareTable::PathConflicts(from, GENERIC_READ) || ShareTable::PathConflicts(to, GENERIC_WRITE)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // `bFailIfExists` is passed on because a target may appear after the stat() above; EEXIST then
  // gives the same error as the early check.
  if (!win::detail::CopyRegularFile(from, to, bFailIfExists, false)) {
    int err = errno;
    SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : ErrnoToWin32(err, to));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  std::string path = ToNativePath(lpFileName);
  struct stat st;
  // lstat() keeps a link to a folder deletable: the link is no folder itself, and unlink() removes
  // only the link.
  if (lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (ShareTable::PathConflicts(path, DELETE)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  return TRUE;
}

// The security attributes are ignored; the new folder gets mode 0777 less the umask.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::string path = ToNativePath(lpPathName);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    // Win32 gives ERROR_PATH_NOT_FOUND for a missing parent, whatever the last component is.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno, path));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string path = ToNativePath(lpPathName);
  if (rmdir(path.c_str()) != 0) {
    int err = errno;
    // POSIX lets rmdir() report a folder that still has entries as EEXIST or ENOTEMPTY; the first
    // is mapped here, the second goes through ErrnoToWin32.
    SetLastError(err == ENOTDIR ? ERROR_DIRECTORY : err == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToWin32(err, path));
    return FALSE;
  }
  return TRUE;
}

namespace {

bool StatAttributes(const std::string& path, struct stat& st, DWORD& attributes) {
  // A dangling link fails stat(), and lstat() then describes the link itself, so it still shows up
  // as existing. `st` is left filled for the caller.
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
    return false;
  attributes = win::detail::AttributesOf(st, win::detail::LastComponent(path));
  return true;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  std::string path = ToNativePath(lpFileName);
  struct stat st;
  DWORD a;
  if (path.empty() || !StatAttributes(path, st, a)) {
    SetLastErrorFromErrno(path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return a;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ToNativePath(lpFileName);
  struct stat st;
  DWORD a;
  if (path.empty() || !StatAttributes(path, st, a)) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = a;
  data->ftCreationTime = win::detail::CreationTimeOf(AT_FDCWD, path.c_str(), st);
  data->ftLastAccessTime = win::detail::UnixToFileTime(st.st_atim);
  data->ftLastWriteTime = win::detail::UnixToFileTime(st.st_mtim);
  // A folder reports size 0. For a file the size is split in halves: 5 GiB (5368709120) gives high
  // 1 and low 1073741824.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  data->nFileSizeHigh = DWORD(size >> 32);
  data->nFileSizeLow = DWORD(size);
  return TRUE;
}

// Only FILE_ATTRIBUTE_READONLY has an effect; other attribute bits are dropped and the call still
// succeeds.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  std::string path = ToNativePath(lpFileName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears write for everyone, clearing it gives write back to the owner alone:
  // 0664 becomes 0444, then 0644.
  mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  // An unchanged mode skips chmod(), which would fail for a user who does not own the file.
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const char* env = getenv("TMPDIR");
  // As on Windows the folder is the user's own: without TMPDIR a private one, never a shared folder whose names
  // another user could take first.
  std::string dir = (env && *env) ? env : win::PrivateNamedFolder("tmp");
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // Win32 callers append a file name directly, so the folder must end in a separator.
  if (dir.back() != '/')
    dir += '/';
  return win::detail::CopyOut(win::FromNativePath(dir), lpBuffer, nBufferLength);
}

// A nonzero `uUnique` only builds a name and touches no file. Zero searches for a free number and
// leaves an empty file under that name to hold it.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string dir = ToNativePath(lpPathName);
  if (dir.empty())
    dir = ".";
  if (dir.back() != '/')
    dir += '/';
  std::wstring prefix = lpPrefixString ? std::wstring(lpPrefixString).substr(0, 3) : std::wstring();
  // With the prefix "abc" and n = 0x1A2B the last component is "abc1A2B.tmp".
  auto nameFor = [&](UINT n) {
    wchar_t hex[16];
    swprintf(hex, 16, L"%X", n);
    return win::FromNativePath(dir) + prefix + hex + L".tmp";
  };
  auto give = [&](const std::wstring& name, UINT n) -> UINT {
    // The caller's buffer is taken to hold MAX_PATH characters with the terminator, so the longest
    // name has MAX_PATH - 1.
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    wmemcpy(lpTempFileName, name.c_str(), name.size() + 1);
    return n;
  };
  if (uUnique != 0)
    return give(nameFor(uUnique & 0xFFFF), uUnique & 0xFFFF);
  static std::atomic<UINT> counter{0};
  // The process id spreads processes over the 16-bit range, and the counter moves each further
  // call on. Process id 1 starts at 0x79B1 (31153), and its second call at 31153 + 7919 = 39072.
  UINT start = (UINT(getpid()) * 2654435761u + counter.fetch_add(7919)) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    // 0 means failure to the caller, so it is replaced by 1.
    UINT n = ((start + i) & 0xFFFF) ? ((start + i) & 0xFFFF) : 1;
    std::wstring name = nameFor(n);
    // O_EXCL tests and creates in one step, so two processes cannot be given the same name.
    int fd = open(win::detail::WideToUtf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return give(name, n);
    }
    // Only a taken name is worth another try; a missing folder would fail the same way for each
    // number. The added "x" makes `dir` the folder part of the path that the error is worked out
    // from.
    if (errno != EEXIST) {
      SetLastErrorFromErrno(dir + "x");
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  std::string path = lpDirectoryName ? ToNativePath(lpDirectoryName) : std::string(".");
  struct statvfs vfs;
  if (statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  // f_bavail leaves out the blocks reserved for the superuser, f_bfree counts them. Block counts
  // are widened to 64 bits before the multiplication.
  if (lpFreeBytesAvailableToCaller)
    lpFreeBytesAvailableToCaller->QuadPart = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  if (lpTotalNumberOfBytes)
    lpTotalNumberOfBytes->QuadPart = uint64_t(vfs.f_blocks) * vfs.f_frsize;
  if (lpTotalNumberOfFreeBytes)
    lpTotalNumberOfFreeBytes->QuadPart = uint64_t(vfs.f_bfree) * vfs.f_frsize;
  return TRUE;
}

namespace {

std::string CurrentDir() {
  char buf[PATH_MAX];
  // getcwd() fails, for one, when the current folder has been removed; paths are then built from
  // the root.
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string("/");
}

}  // namespace

// Works on the text alone: the path need not exist and links are not resolved. In /home/u,
// "a/../b/./c" becomes "/home/u/b/c".
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  std::string path = ToNativePath(lpFileName);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // Splitting drops empty parts, so a final slash has to be remembered here and put back at the
  // end.
  bool trailing = path.back() == '/';
  if (path[0] != '/')
    path = CurrentDir() + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos)
      j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // At the root ".." has nothing to drop and is ignored, so "/../a" gives "/a".
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string full;
  for (const auto& p : parts)
    full += "/" + p;
  if (full.empty() || trailing)
    full += "/";
  std::wstring wide = win::FromNativePath(full);
  DWORD n = win::detail::CopyOut(wide, lpBuffer, nBufferLength);
  // CopyOut returns less than the buffer size only when the text fitted, so the pointer never
  // leads into an unfilled buffer. For "/a/b.txt" the last slash is at 2 and the file part starts
  // at 3; a path ending in a slash has none.
  if (lpFilePart && n < nBufferLength) {
    size_t slash = wide.find_last_of(L'/');
    *lpFilePart = (slash + 1 < wide.size()) ? lpBuffer + slash + 1 : nullptr;
  }
  return n;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return win::detail::CopyOut(win::FromNativePath(CurrentDir()), lpBuffer, nBufferLength);
}

// chdir() acts on the whole process, so relative paths in other threads change their meaning too.
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  std::string path = ToNativePath(lpPathName);
  if (path.empty() || chdir(path.c_str()) != 0) {
    SetLastErrorFromErrno(path);
    return FALSE;
  }
  return TRUE;
}
