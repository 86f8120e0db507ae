/*
 * Turns a file held by a storage into a real file on disk and returns its path. Extract picks a
 * target below Folder(), reuses a copy of the right size when the storage does not change, and
 * otherwise reads all bytes and hands them to WriteReplacing. The cache's own shared state is
 * folder_, guarded by lock_; the file work runs outside that lock.
 */
#include "fs/PureFileCache.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/file.h>
#include <win/text.h>

#include <filesystem>

#include "fs/FileSystem.h"
#include "fs/OsFile.h"
#include "fs/OsStorage.h"
#include "fs/PathRules.h"

namespace nvcommon {

namespace {

// A reader sees the old copy or the new one, never a part: written beside the target, then renamed over it. No
// flush to the disk: after a crash a copy of the wrong size is simply written again.
bool WriteReplacing(const std::string& target, const std::vector<uint8_t>& bytes) {
  // mkstemp fills in a unique name, so two threads extracting the same file do not share a
  // temporary. Being in the target's folder keeps the rename within one file system.
  std::string temp = target + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    SetLastError(Win32FromErrno(errno));
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  int err = done == bytes.size() ? 0 : (errno ? errno : EIO);
  if (close(fd) != 0 && err == 0)
    err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0)
    err = errno;
  if (err != 0) {
    // The error code was saved in `err` beforehand, because unlink may change errno.
    unlink(temp.c_str());
    SetLastError(Win32FromErrno(err));
    return false;
  }
  return true;
}

}  // namespace

PureFileCache& PureFileCache::Instance() {
  // Never deleted, so the cache can still be used while static objects are destroyed at exit.
  static PureFileCache* cache = new PureFileCache;
  return *cache;
}

bool PureFileCache::SetFolder(const std::string& native) {
  std::string folder = native;
  if (!folder.empty()) {
    if (folder.back() != '/')
      folder.push_back('/');
    std::error_code ec;
    // The folder is made before folder_ changes, so a failure leaves the previous setting in
    // force.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      SetLastError(Win32FromErrno(ec.value()));
      return false;
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  folder_ = folder;
  return true;
}

std::string PureFileCache::Folder() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!folder_.empty())
      return folder_;
  }
  // lock_ is already released here, so it is not held during the call into FileSystem.
  auto temp = std::dynamic_pointer_cast<OsStorage>(FileSystem::Instance().Find(L"UserSysWinTemp:"));
  if (!temp || temp->Root().empty())
    return {};
  return temp->Root() + "RDOCache/";
}

std::string PureFileCache::Extract(const std::wstring& prefix, Storage& storage, const InnerPath& inner) {
  std::string folder = Folder();
  if (folder.empty() || inner.parts.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  // Drops the ":" and folds case, so "Data:" and "DATA:" share the folder "data".
  std::wstring name = FoldKey(prefix.substr(0, prefix.size() - 1));
  std::string target = folder + win::WideToUtf8(name) + "/" + win::WideToUtf8(JoinParts(inner.parts));
  uint64_t size = 0;
  if (!storage.Size(inner, &size)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  struct stat st;
  // An equal size says nothing about the content of a file that can change, so a changing storage
  // is extracted anew on each call.
  if (!storage.IsChanging() && stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) == size)
    return target;
  std::vector<uint8_t> bytes;
  // The last error is left as ReadAll set it, which the Storage contract asks of its members.
  if (!storage.ReadAll(inner, &bytes))
    return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  if (ec) {
    SetLastError(Win32FromErrno(ec.value()));
    return {};
  }
  if (!WriteReplacing(target, bytes))
    return {};
  return target;
}

}  // namespace nvcommon
