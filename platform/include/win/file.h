#pragma once
// Files and folders by their Win32 names, on POSIX files with UTF-8 paths.
//
// Paths: a wide path is turned into a native one by win::ToNativePath alone:
//   - "\" becomes "/"; the text is UTF-8 (never the ANSI code page);
//   - a leading long-path prefix "\\?\" is dropped;
//   - a drive letter ("C:", any letter, any case) stands for the root "/": "C:\tmp\a" is "/tmp/a", "D:" is "/";
//   - a relative path stays relative to the current folder.
// Paths handed back (GetTempPathW, GetFullPathNameW, FindFirstFileW's folder, the shell folders) use "/" as the
// separator: callers on Linux get "/" in the paths they receive.
//
// Handles from CreateFileW live in the kernel handle table and are closed by CloseHandle. Share modes are kept
// between the handles of this process (not across processes): an open that an earlier open's share mode forbids,
// or whose own share mode forbids an earlier open's access, fails with ERROR_SHARING_VIOLATION. DeleteFileW and
// MoveFileExW likewise fail while a handle without FILE_SHARE_DELETE is open on the file.
//
// Every function may be called from any thread; one handle is not meant for two threads' I/O at once.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <win/types.h>

#include <string>

namespace win {

// Wide Windows-style path -> native UTF-8 path (see above). Null gives "".
std::string ToNativePath(const wchar_t* path);
inline std::string ToNativePath(const std::wstring& path) { return ToNativePath(path.c_str()); }
// Native path -> wide path; separators stay "/".
std::wstring FromNativePath(const std::string& path);

// Replaces the file at `nativePath` with `data` so that a reader sees either the old or the new content, even
// after a crash: a temporary file in the same folder is written, flushed to disk and renamed over the target,
// then the folder is flushed. On failure the old file stays, the temporary file is removed, the last error is
// set and the result is false. The new file gets `mode` less the process's umask, as any new file does.
bool WriteFileAtomically(const std::string& nativePath, const void* data, size_t size, mode_t mode = 0644);

}  // namespace win

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define SYNCHRONIZE 0x00100000u

// Share modes.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Dispositions.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags. FILE_FLAG_WRITE_THROUGH opens for synchronous data writes, FILE_FLAG_DELETE_ON_CLOSE
// removes the file when its handle closes, FILE_FLAG_BACKUP_SEMANTICS allows a folder to be opened; the other
// flags are accepted and have no effect.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// File pointer.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

// File types.
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

// MoveFileExW.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    PVOID Pointer;
  } u;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

// Handles. ReadFile/WriteFile are synchronous; an OVERLAPPED, when given, supplies the offset (as on a
// synchronous Win32 handle) and the file pointer ends after the bytes moved. A handle opened without
// FILE_FLAG_BACKUP_SEMANTICS on a folder fails with ERROR_ACCESS_DENIED.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);
// Creation time is the birth time where the file system keeps one, else the last write time. SetFileTime
// ignores the creation time (POSIX cannot set it).
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
DWORD GetFileType(HANDLE hFile);

// Names. MoveFileW moves across file systems (as MoveFileExW with MOVEFILE_COPY_ALLOWED). Without
// MOVEFILE_REPLACE_EXISTING an existing target fails with ERROR_ALREADY_EXISTS; CopyFileW with bFailIfExists
// fails with ERROR_FILE_EXISTS. A copy is written to a temporary file beside the target and renamed into place,
// so a failed copy never leaves a partial target. DeleteFileW removes read-only files too.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);

// Finding. `*` and `?` match without case against the last component ("*.*" matches every name, "*." names
// without a dot). The entries are read when FindFirstFileW runs and come back sorted: "." and ".." first (as
// Win32 gives them for a folder that is not the root), then the names in code-point order without case.
// Attributes: FILE_ATTRIBUTE_DIRECTORY, READONLY when the owner may not write, HIDDEN for names starting with
// ".", NORMAL when none of these applies.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// SetFileAttributesW: READONLY clears every write bit, its absence gives the owner the write bit back; other
// attributes cannot be stored and are ignored.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// $TMPDIR with a trailing "/"; without it the user's private "tmp" folder (win/private.h). 0 when none can be had.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// lpPathName + "/" + the first three characters of the prefix + the unique number in hexadecimal + ".tmp".
// With uUnique 0 a free number is chosen and the empty file is created; otherwise nothing is created.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// Absolute, with "." and ".." folded without touching the disk.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

// The C run-time's wide file functions. Modes: "r", "w", "a", each with "+" and "b"/"t" (no difference here);
// ", ccs=UTF-8", ", ccs=UTF-16LE" and ", ccs=UNICODE" are accepted and ignored: the stream is a byte stream and
// callers write the bytes of their encoding themselves. _wfsopen's share flag is ignored. _wrename fails
// (errno EACCES) when the target exists, as on Windows.
#ifndef _ERRNO_T_DEFINED
#define _ERRNO_T_DEFINED
typedef int errno_t;
#endif
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

struct _stat64 {
  uint32_t st_dev;
  uint64_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  // Read as st_atime / st_mtime / st_ctime: <sys/stat.h> spells those as st_atim.tv_sec and so on.
  struct {
    int64_t tv_sec;
  } st_atim, st_mtim, st_ctim;
};

FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
errno_t _wfopen_s(FILE** file, const wchar_t* filename, const wchar_t* mode);
FILE* _wfsopen(const wchar_t* filename, const wchar_t* mode, int shflag);
int _wremove(const wchar_t* path);
int _wrename(const wchar_t* oldname, const wchar_t* newname);
int _wstat64(const wchar_t* path, struct _stat64* buffer);
int _waccess(const wchar_t* path, int mode);
int _wmkdir(const wchar_t* dirname);
int _wrmdir(const wchar_t* dirname);

// Private profile files (GetPrivateProfileStringW and kin).
#include <win/profile.h>
