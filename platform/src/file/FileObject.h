#pragma once
// Internal: the kernel object behind a file handle. It owns the descriptor (closed by the destructor, which runs
// when CloseHandle drops the last reference) and its entry in the process's share table. Pipes made by other
// areas may use it too (kind Pipe): ReadFile/WriteFile then work on them and an end of data reads as
// ERROR_BROKEN_PIPE.
#include <sys/types.h>

#include <memory>
#include <string>

#include "kernel/FdObject.h"

namespace win::detail {

class FileObject : public FdObject {
 public:
  enum class Kind { Disk, Directory, Pipe, Char };
  // Takes ownership of `fd`.
  FileObject(int fd, Kind kind, std::string path = std::string(), bool deleteOnClose = false);
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int fd() const { return Fd(); }
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

  // Share-mode bookkeeping: after a successful ShareTable::Register the destructor removes the entry.
  void SetShareEntry(dev_t dev, ino_t ino, DWORD access, DWORD share);

 private:
  Kind kind_;
  std::string path_;
  bool deleteOnClose_;
  bool registered_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  DWORD access_ = 0;
  DWORD share_ = 0;
};

// The handle's file object, or nullptr with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> FileFromHandle(HANDLE h);

// Share modes between the open handles of this process, keyed by device and inode. `access` is reduced to its
// data rights (read, write, delete); an open without any of them never conflicts.
class ShareTable {
 public:
  static std::mutex& Lock();
  // Under Lock(): would an open with `access`/`share` conflict with the handles open on dev/ino?
  static bool Conflicts(dev_t dev, ino_t ino, DWORD access, DWORD share);
  // Under Lock().
  static void Add(dev_t dev, ino_t ino, DWORD access, DWORD share);
  static void Remove(dev_t dev, ino_t ino, DWORD access, DWORD share);
  // Takes the lock: does the file at `nativePath` have a handle open that would refuse `access`?
  static bool PathConflicts(const std::string& nativePath, DWORD access);
};

// Reduces Win32 access rights to the data rights that share modes govern.
DWORD DataAccess(DWORD access);

}  // namespace win::detail
