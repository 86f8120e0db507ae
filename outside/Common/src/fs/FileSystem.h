#pragma once
// The mount table: prefix (compared without case) -> storage. Any thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fs/Storage.h"

namespace nvcommon {

class FileSystem {
 public:
  static FileSystem& Instance();

  // False with ERROR_INVALID_NAME (bad prefix) or ERROR_ALREADY_EXISTS.
  bool Mount(const std::wstring& prefix, std::shared_ptr<Storage> storage);
  // False with ERROR_PATH_NOT_FOUND when not mounted.
  bool Unmount(const std::wstring& prefix);
  // The same, then has the storage store what it keeps for its unmount (Storage::Flush), outside the lock.
  bool UnmountAndFlush(const std::wstring& prefix);
  void UnmountAll();
  std::shared_ptr<Storage> Find(const std::wstring& prefix) const;

  // Splits a platform path into its storage and checked inner path. False with the last error:
  // ERROR_PATH_NOT_FOUND (no prefix, or not mounted), ERROR_INVALID_NAME (the inner path breaks the rules).
  bool Resolve(LPCWSTR path, std::shared_ptr<Storage>* storage, InnerPath* inner, std::wstring* prefix) const;

 private:
  // Removes the mount and hands its storage out; null (ERROR_PATH_NOT_FOUND) when not mounted.
  std::shared_ptr<Storage> Take(const std::wstring& prefix);

  mutable std::mutex lock_;
  std::map<std::wstring, std::shared_ptr<Storage>> mounts_;  // folded prefix -> storage
};

}  // namespace nvcommon
