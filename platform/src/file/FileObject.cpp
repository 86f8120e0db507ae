/*
 * Ties a descriptor to its path and to an entry in a process-wide table, which brings Win32 share
 * modes to opens that POSIX would let through. An opener holds ShareTable::Lock() across Conflicts
 * and Add, then hands the same values to SetShareEntry so that the destructor can find the entry
 * again. Calls that work by name ask PathConflicts, which takes the lock itself.
 */
#include "file/FileObject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include <win/file.h>

namespace win::detail {

FileObject::FileObject(int fd, Kind kind, std::string path, bool deleteOnClose)
    : FdObject(fd), kind_(kind), path_(std::move(path)), deleteOnClose_(deleteOnClose) {}

// Takes the table lock when registered, so the last reference must not be dropped by a thread that
// holds it: the mutex is not recursive.
FileObject::~FileObject() {
  if (deleteOnClose_ && !path_.empty())
    unlink(path_.c_str());
  if (registered_) {
    std::lock_guard lock(ShareTable::Lock());
    ShareTable::Remove(dev_, ino_, access_, share_);
  }
}

void FileObject::SetShareEntry(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  registered_ = true;
  dev_ = dev;
  ino_ = ino;
  access_ = access;
  share_ = share;
}

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
  auto file = std::dynamic_pointer_cast<FileObject>(ReferenceHandle(h));
  if (!file)
    ::SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Reducing twice changes nothing, so Remove can take raw or reduced rights.
DWORD DataAccess(DWORD access) {
  DWORD out = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))
    out |= GENERIC_READ;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
    out |= GENERIC_WRITE;
  if (access & (DELETE | GENERIC_ALL))
    out |= DELETE;
  return out;
}

namespace {

struct Entry {
  DWORD access;
  DWORD share;
};

std::map<std::pair<dev_t, ino_t>, std::vector<Entry>>& Table() {
  // Never destroyed, so handles closed by static destructors can still use it.
  static auto* table = new std::map<std::pair<dev_t, ino_t>, std::vector<Entry>>();  // lives to process exit
  return *table;
}

bool Refuses(DWORD access, DWORD share) {
  return ((access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
         ((access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) ||
         ((access & DELETE) && !(share & FILE_SHARE_DELETE));
}

}  // namespace

std::mutex& ShareTable::Lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

bool ShareTable::Conflicts(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  access = DataAccess(access);
  if (!access)
    return false;
  auto it = Table().find({dev, ino});
  if (it == Table().end())
    return false;
  for (const Entry& e : it->second)
    if (Refuses(access, e.share) || Refuses(e.access, share))
      return true;
  return false;
}

void ShareTable::Add(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  Table()[{dev, ino}].push_back({DataAccess(access), share});
}

void ShareTable::Remove(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  auto it = Table().find({dev, ino});
  if (it == Table().end())
    return;
  access = DataAccess(access);
  auto& list = it->second;
  for (auto e = list.begin(); e != list.end(); ++e) {
    // Equal opens have equal entries; just one goes, and the others keep theirs.
    if (e->access == access && e->share == share) {
      list.erase(e);
      break;
    }
  }
  if (list.empty())
    Table().erase(it);
}

bool ShareTable::PathConflicts(const std::string& nativePath, DWORD access) {
  struct stat st;
  if (stat(nativePath.c_str(), &st) != 0)
    return false;
  std::lock_guard lock(Lock());
  auto it = Table().find({st.st_dev, st.st_ino});
  if (it == Table().end())
    return false;
  // A call by name brings no share mode of its own, so only one direction is checked.
  for (const Entry& e : it->second)
    if (Refuses(DataAccess(access), e.share))
      return true;
  return false;
}

}  // namespace win::detail
