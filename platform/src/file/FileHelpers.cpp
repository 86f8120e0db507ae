/*
 * Translates paths, error codes, times and attributes between Win32 and Linux for the file calls,
 * and replaces whole files through a temporary one. The atomic writer ties several helpers
 * together: it creates the temporary file in the target's folder, fills and syncs it, renames it
 * over the target and then syncs the folder. Failures there pass through the errno table into the
 * last error. The one piece of lasting state is a random generator per thread.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>

#include "file/FileInternal.h"
#include "kernel/Utf8.h"

namespace win {

std::string ToNativePath(const wchar_t* path) {
  if (!path)
    return {};
  std::wstring_view p(path);
  // "\\?\C:\x" and "\\?\UNC\server\share" are the long-path forms of "C:\x" and "\\server\share".
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"//?/")) {
    p.remove_prefix(4);
    if (p.size() >= 4 && (p.substr(0, 4) == L"UNC\\" || p.substr(0, 4) == L"UNC/")) {
      std::wstring unc = L"\\\\" + std::wstring(p.substr(4));
      return ToNativePath(unc.c_str());
    }
  }
  // The drive letter is dropped, so all drives share one root: "C:\dir\x" becomes "/dir/x", and
  // both "C:" and "C:x" are taken from the root, giving "/" and "/x". A path without a drive keeps
  // its form, so a relative one stays relative.
  bool drive = p.size() >= 2 && p[1] == L':' && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
  std::wstring out;
  if (drive) {
    p.remove_prefix(2);
    if (p.empty() || (p[0] != L'\\' && p[0] != L'/'))
      out = L"/";
  }
  out.append(p);
  for (auto& c : out)
    if (c == L'\\')
      c = L'/';
  return detail::WideToUtf8(out);
}

std::wstring FromNativePath(const std::string& path) { return detail::Utf8ToWide(path); }

}  // namespace win

namespace win::detail {

DWORD ErrnoToWin32(int err, const std::string& path) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT: {
      // Linux has one code for a missing file and a missing folder, so the parent is looked up to
      // tell them apart. Without a path the file is assumed to be what is missing.
      if (path.empty())
        return ERROR_FILE_NOT_FOUND;
      struct stat st;
      std::string folder = FolderOf(path);
      return (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_BUSY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ELOOP:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(const std::string& path) {
  // errno is read before anything else can change it, as the lookup for ENOENT does.
  int err = errno;
  ::SetLastError(ErrnoToWin32(err, path));
}

namespace {
constexpr uint64_t kEpochDiff = 11644473600ull;  // seconds from 1601-01-01 to 1970-01-01
}

FILETIME UnixToFileTime(const struct timespec& ts) {
  // FILETIME counts steps of 100 ns from 1601, so Unix time 0 becomes 116444736000000000. Times
  // before 1601 are clamped to 0.
  int64_t t = (int64_t(ts.tv_sec) + int64_t(kEpochDiff)) * 10000000 + ts.tv_nsec / 100;
  if (t < 0)
    t = 0;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(uint64_t(t));
  ft.dwHighDateTime = DWORD(uint64_t(t) >> 32);
  return ft;
}

struct timespec FileTimeToUnix(const FILETIME& ft) {
  int64_t t = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  struct timespec ts;
  // Dividing before the shift to 1970 keeps the nanoseconds from going negative: one step before
  // 1970 gives -1 seconds and 999999900 ns.
  ts.tv_sec = time_t(t / 10000000 - int64_t(kEpochDiff));
  ts.tv_nsec = long(t % 10000000) * 100;
  return ts;
}

DWORD AttributesOf(const struct stat& st, const std::string& name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode))
    a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR))
    a |= FILE_ATTRIBUTE_READONLY;
  // Dot files count as hidden, but "." and ".." do not. The name must be a last component, not a
  // whole path.
  if (name.size() > 1 && name[0] == '.' && name != "..")
    a |= FILE_ATTRIBUTE_HIDDEN;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

FILETIME CreationTimeOf(int dirfd, const char* path, const struct stat& st) {
  struct statx sx;
  int flags = path[0] ? 0 : AT_EMPTY_PATH;
  // The call can succeed on a file system that stores no birth time, so the mask is checked as
  // well; the modification time stands in then.
  if (statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    return UnixToFileTime(ts);
  }
  return UnixToFileTime(st.st_mtim);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", so the result can always be opened as a
// folder name.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

DWORD CopyOut(const std::wstring& s, LPWSTR buffer, DWORD size) {
  // For "abc", a size of 3 copies nothing and returns 4, the room needed with the terminator; a
  // size of 4 copies and returns 3, the length without it.
  if (!buffer || size <= s.size())
    return DWORD(s.size() + 1);
  wmemcpy(buffer, s.c_str(), s.size() + 1);
  return DWORD(s.size());
}

int CreateTempBeside(const std::string& target, std::string& tempPath, mode_t mode) {
  std::string folder = FolderOf(target);
  std::string base = LastComponent(target);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // O_EXCL makes sure the file is new; a taken name leads to another random one, and any other
  // error ends the search at once. The caller owns the descriptor and must remove the file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof(suffix), ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    tempPath = folder + "/." + base + suffix;
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  errno = EEXIST;
  return -1;
}

void SyncFolderOf(const std::string& path) {
  // A rename is recorded in the folder, so the folder needs its own fsync to survive a crash.
  // Failures are ignored.
  int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace win::detail

namespace win {

bool WriteFileAtomically(const std::string& nativePath, const void* data, size_t size, mode_t mode) {
  std::string temp;
  // The mode is given at creation, so the process's umask applies as to any new file.
  int fd = detail::CreateTempBeside(nativePath, temp, mode);
  if (fd < 0) {
    detail::SetLastErrorFromErrno(nativePath);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= size_t(n);
    }
  }
  ok = ok && fsync(fd) == 0;
  // Saved before close and unlink can overwrite it.
  int err = errno;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = (close(fd) == 0) && ok;
  if (ok && rename(temp.c_str(), nativePath.c_str()) == 0) {
    detail::SyncFolderOf(nativePath);
    return true;
  }
  if (ok)
    err = errno;
  unlink(temp.c_str());
  ::SetLastError(detail::ErrnoToWin32(err ? err : EIO, nativePath));
  return false;
}

}  // namespace win
