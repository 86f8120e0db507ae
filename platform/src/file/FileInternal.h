#pragma once
// Internal helpers shared by the file, shell and module code of the platform library.
#include <sys/stat.h>
#include <win/file.h>

#include <string>

namespace win::detail {

// errno -> Win32 error code. `path`, when given, tells ERROR_FILE_NOT_FOUND from ERROR_PATH_NOT_FOUND for ENOENT.
DWORD ErrnoToWin32(int err, const std::string& path = std::string());
// Sets the last error from errno (see ErrnoToWin32).
void SetLastErrorFromErrno(const std::string& path = std::string());

FILETIME UnixToFileTime(const struct timespec& ts);
struct timespec FileTimeToUnix(const FILETIME& ft);
// Attributes of an entry named `name` (for HIDDEN) with status `st`.
DWORD AttributesOf(const struct stat& st, const std::string& name);
// Creation time: birth time when the file system keeps one, else the last write time.
FILETIME CreationTimeOf(int dirfd, const char* path, const struct stat& st);

// The folder part of a native path ("." for a bare name, "/" for the root).
std::string FolderOf(const std::string& path);
std::string LastComponent(const std::string& path);

// Copies a wide string with its terminator into a caller buffer of `size` characters, Win32 style: returns the
// length without the terminator, or the size needed with the terminator when it does not fit.
DWORD CopyOut(const std::wstring& s, LPWSTR buffer, DWORD size);

// Opens a temporary file beside `target` (`mode` less the umask); returns its fd and fills `tempPath`, or -1 with errno set.
int CreateTempBeside(const std::string& target, std::string& tempPath, mode_t mode = 0600);
// rename(2) that refuses an existing target with EEXIST when `noReplace` (also where RENAME_NOREPLACE is missing).
int RenameNative(const std::string& from, const std::string& to, bool noReplace);
// fsync of the folder that holds `path`.
void SyncFolderOf(const std::string& path);

}  // namespace win::detail
