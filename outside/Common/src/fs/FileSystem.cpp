/*
 * Holds the process-wide table of mounts and turns a platform path into a storage plus the path
 * inside it. Mount and Take change the table under one lock, and both unmount calls go through
 * Take, so storage code runs after the lock is released. Storages are handed out as shared
 * pointers, so a caller that has resolved a path can finish its work while another thread unmounts
 * the prefix.
 */
#include "fs/FileSystem.h"

#include "fs/PathRules.h"

namespace nvcommon {

// Reports one error both ways, as the thread's last error and as the HRESULT, so callers of either
// kind see the same cause.
HRESULT FailWith(DWORD error) {
  SetLastError(error);
  return HRESULT_FROM_WIN32(error);
}

FileSystem& FileSystem::Instance() {
  static FileSystem* fs = new FileSystem;  // files may be opened during static destruction
  return *fs;
}

bool FileSystem::Mount(const std::wstring& prefix, std::shared_ptr<Storage> storage) {
  if (!IsValidPrefix(prefix) || !storage) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::lock_guard<std::mutex> g(lock_);
  auto [it, added] = mounts_.emplace(FoldKey(prefix), std::move(storage));
  if (!added) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return true;
}

std::shared_ptr<Storage> FileSystem::Take(const std::wstring& prefix) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = mounts_.find(FoldKey(prefix));
  if (it == mounts_.end()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::shared_ptr<Storage> gone = std::move(it->second);
  mounts_.erase(it);
  return gone;
}

bool FileSystem::Unmount(const std::wstring& prefix) {
  return Take(prefix) != nullptr;  // the storage goes outside the lock
}

bool FileSystem::UnmountAndFlush(const std::wstring& prefix) {
  std::shared_ptr<Storage> gone = Take(prefix);
  return gone && gone->Flush();
}

void FileSystem::UnmountAll() {
  // Declared before the guard, so it is destroyed after it: the storages' destructors run with the
  // lock already released.
  std::map<std::wstring, std::shared_ptr<Storage>> gone;
  std::lock_guard<std::mutex> g(lock_);
  gone.swap(mounts_);
}

std::shared_ptr<Storage> FileSystem::Find(const std::wstring& prefix) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = mounts_.find(FoldKey(prefix));
  return it == mounts_.end() ? nullptr : it->second;
}

bool FileSystem::Resolve(LPCWSTR path,
                         std::shared_ptr<Storage>* storage,
                         InnerPath* inner,
                         std::wstring* prefix) const {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::wstring_view whole(path);
  std::wstring p = PrefixOf(whole);
  std::shared_ptr<Storage> s = p.empty() ? nullptr : Find(p);
  if (!s) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // Filled aside and moved out after the last check, so a failure leaves the caller's outputs
  // untouched.
  InnerPath in;
  in.raw = std::wstring(whole.substr(p.size()));
  // A disk-wide storage works from raw alone, so its parts stay empty and the inner path rules are
  // not applied.
  if (!s->IsDiskWide() && !SplitInner(in.raw, &in.parts)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  *storage = std::move(s);
  *inner = std::move(in);
  if (prefix)
    *prefix = p;
  return true;
}

}  // namespace nvcommon
