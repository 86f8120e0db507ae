#pragma once
// The engine's file system: named storages ("roots") mounted under a prefix, and files opened through them.
//
// A platform path is a prefix followed by a path inside that storage: "platformres:Score\0.png",
// "UserSysWinTemp:\BigHead\{...}.jpg", "OSRoot:/home/u/a.png". A prefix is a letter or "@", then at least one
// letter, digit or "_", then ":" (so a drive letter "C:" is never a prefix); prefixes compare without case.
//
// Storages:
//   NVFS_TYPE_OSFOLDER (1): a disk folder. With a folder as source, paths are relative to it. With an empty
//       source the rest of the path is a disk path of its own ("OSRoot:" + an absolute path reaches any file).
//   NVFS_TYPE_PACKAGE (2): a one-file package (a zip, "*.tpc"), read-only; with NVFS_OPTION_WRITE its files are
//       held in memory while it is mounted (a missing package file mounts empty), written and read like a memory
//       storage's, and the whole package is written at unmount (a new file renamed into place).
//   NVFS_TYPE_MEMORY (7): files kept in memory while the storage is mounted (written and read like any file).
// Mounted by the boot (Common/Boot.h): "OSRoot:" (the whole disk), "sysroot:" (the folder of the UI package
// until the caller replaces it), "platformxtml:" and "platformres:" (the folders "xtml/" and "res/" of the UI
// package), "UserSysWinTemp:" (<local application data>/Norvane/UserSysWinTemp, made 0700).
//
// Paths inside a storage: "\" and "/" both separate; empty and "." components are dropped; leading separators
// mean the storage's top. A path inside a package, memory storage or rooted folder never leaves it: a ".."
// component, a ":" or a control character in the inner path is refused (ERROR_INVALID_NAME). Package and memory
// names compare without case (ASCII and Unicode simple case folding). A disk-wide storage hands the rest to the
// disk as it is.
//
// Threads: every function may be called from any thread. One INVFile is used by one thread at a time; files of
// a memory storage share their bytes, so a write is seen by every later read of that file.
#include <Common/NVData.h>
#include <Common/NVString.h>
#include <win/com.h>

#ifndef ERROR_FILE_CORRUPT
#define ERROR_FILE_CORRUPT 1392L
#endif

// Open modes of FS::CreateFileW: one access, optionally combined with the flags.
#define NVFILE_MODE_READ 0x0000        // read an existing file
#define NVFILE_MODE_WRITE 0x0001       // write
#define NVFILE_MODE_READWRITE 0x0002   // read and write
#define NVFILE_MODE_SHARE_READ 0x0020  // sharing hints: accepted, no effect here
#define NVFILE_MODE_SHARE_WRITE 0x0040
#define NVFILE_MODE_CREATE 0x1000       // create the file, or empty an existing one
#define NVFILE_MODE_CREATE_PATH 0x8000  // also create the missing folders on the way
#define NVFILE_MODE_ACCESS_MASK 0x000F
#define NVFILE_MODE_KNOWN 0x9063  // every bit with a meaning above; others are refused

// Options of FS::AddFileSystem.
#define NVFS_OPTION_WRITE 0x0001  // a package mounted to be written

// Storage types of FS::AddFileSystem.
#define NVFS_TYPE_OSFOLDER 1
#define NVFS_TYPE_PACKAGE 2
#define NVFS_TYPE_MEMORY 7

// An open file. Reads and writes move the position; a write past the end extends the file.
struct INVFile : public IUnknown {
  // Reads up to the buffer's size into its memory; *read (may be null) gets the count, 0 at the end.
  STDMETHOD(Read)(INVBuffer* buffer, DWORD* read) = 0;
  // Sizes the buffer to what is left from the position and reads all of it.
  STDMETHOD(ReadAll)(INVBuffer* buffer) = 0;
  // Writes the buffer's bytes; *written (may be null) gets the count. E_ACCESSDENIED on a file opened to read.
  STDMETHOD(Write)(INVBuffer* buffer, DWORD* written) = 0;
  // origin: FILE_BEGIN 0, FILE_CURRENT 1, FILE_END 2. *error (may be null) gets 0, or the Win32 error
  // (ERROR_NEGATIVE_SEEK for a position before the start) with a failing result.
  STDMETHOD(Seek)(LONGLONG offset, DWORD origin, LONG* error) = 0;
  STDMETHOD(Tell)(ULONGLONG* position) = 0;
  STDMETHOD(GetSize)(ULONGLONG* size) = 0;
  // Ends every later call with E_UNEXPECTED; Release closes too.
  STDMETHOD(Close)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVFile, "{78F5910D-1937-4DC3-9C78-1E2DA9A2F0A5}")

namespace FS {

// Mounts a storage of `type` under `prefix`. `source`: the folder (type 1; empty for the whole disk) or the
// package file (type 2); ignored for type 7. `flags` and `reserved` are kept for the callers' sake and change
// nothing; `options` takes NVFS_OPTION_WRITE for a package.
// FALSE with ERROR_ALREADY_EXISTS when the prefix is mounted (remove it first to replace it),
// ERROR_INVALID_NAME for a bad prefix, ERROR_FILE_NOT_FOUND / ERROR_FILE_CORRUPT for a missing or broken package.
BOOL AddFileSystem(DWORD type, LPCWSTR source, LPCWSTR prefix, DWORD flags = 0, DWORD reserved = 0, DWORD options = 0);
// Unmounts; open files keep working until released. FALSE (ERROR_PATH_NOT_FOUND) when not mounted, or
// (ERROR_WRITE_FAULT) when a package mounted to be written could not be written (it is unmounted all the same).
BOOL RemoveFileSystem(LPCWSTR prefix);
// TRUE when the path begins with the prefix of a mounted storage.
BOOL IsFileSystemFile(LPCWSTR path);

// Opens a file with a mode of NVFILE_MODE_* (0, 0x20, 0x40 read; 0x1001 creates or empties to write; 0x1002 and
// 0x9001 make a new file to write, the latter with its folders). S_OK with *file, else
// HRESULT_FROM_WIN32(error) and the last error: ERROR_PATH_NOT_FOUND (no such storage, or a missing folder),
// ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME, ERROR_ACCESS_DENIED (writing a package), ERROR_INVALID_PARAMETER
// (unknown mode bits, null arguments).
HRESULT CreateFileW(LPCWSTR path, DWORD mode, INVFile** file);

// A disk path for a platform path: for disk storages the path it names (whether or not something is there
// yet); for a file of a package or a memory storage a copy in the extraction cache (the folder given to
// Util::Boot::InitRDOCache, else "UserSysWinTemp:\RDOCache"), written when missing or of another size (memory
// files: every time), or empty when there is no such file or it cannot be copied. A path that does not begin with
// a mounted storage's prefix (IsFileSystemFile) comes back as it is; a refused inner path gives empty.
CNVStringW ConvertToPureFile(LPCWSTR path);

BOOL IsFileExist(LPCWSTR path);
BOOL IsDirectoryExist(LPCWSTR path);
// Creates the folder and its missing parents (in a memory storage folders exist by their files: TRUE).
BOOL CreateDirectoryW(LPCWSTR path);
// Deletes the folder and everything in it. TRUE when it is gone afterwards.
BOOL DeleteDirectory(LPCWSTR path);
// Copies every file below `source` to the same place below `target`, making the folders on the way and
// replacing files of the same name; other files of the target stay. Links on disk are not followed. `progress`
// is accepted for the callers' sake and never called. TRUE when every file was copied.
BOOL CopyDirectory(LPCWSTR source, LPCWSTR target, void* progress = nullptr);
BOOL DeleteFileW(LPCWSTR path);
// root + path with exactly one separator between them; a root that is a bare prefix ("OSRoot:") takes the path
// as it is.
CNVStringW CombineQNC(LPCWSTR root, LPCWSTR path);

}  // namespace FS

namespace Util::FS {

// The folder part of a path, up to and including its last separator ("\" or "/"): "/a/b/c.png" -> "/a/b/",
// "/a/b/" -> "/a/b/"; empty when the path has no separator.
CNVStringW GetParentDir(LPCWSTR path);
// The folder that holds the last component, with a trailing separator: "/a/b/c.png" -> "/a/b/", "/a/b/" -> "/a/".
CNVStringW GetParentFolder(LPCWSTR path);
// The part after the last separator.
CNVStringW GetFileName(LPCWSTR path);
// The SHA-256 digest (32 bytes) of a file on a platform path, into `digest`; *size (may be null) gets 32.
// FALSE when the file cannot be opened or read.
BOOL GetFileHash(LPCWSTR path, INVBuffer* digest, DWORD* size);

}  // namespace Util::FS

namespace Util::Sys {

// The program's folder with a trailing "/".
CNVStringW GetExeDir();

}  // namespace Util::Sys
