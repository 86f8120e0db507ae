/*
 * Keeps a registry hive as a tree in memory, backed by one file that several processes may change.
 * Refresh compares the file at the path with held_ and calls Load only when they differ. Write
 * takes the cross-process lock, refreshes, lets the caller change the tree and has Save rename a
 * finished temporary over the file. heldFd_ and held_ record which file the tree came from, so
 * they must change together with it. A file that cannot be parsed counts as an empty hive and is
 * moved aside before the next save.
 */
#include "registry/Hive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>

#include "registry/HiveFile.h"

namespace win::detail {
namespace {

constexpr uint64_t kRootId = 1;
// A hive file larger than this is not read (far beyond any real use; protects memory from a hostile file).
constexpr off_t kMaxHiveBytes = off_t(1) << 30;

// A replaced file shows up as another inode; the hive keeps its old file open, so that inode
// number cannot be reused meanwhile. The change time also catches a rewrite whose modification
// time was set back.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool MakeFolders(const std::string& folder) {
  // Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 steps over a leading
  // slash.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/')
      continue;
    std::string part = folder.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  // mkdir also reports EEXIST for a plain file, so the result is checked to be a folder.
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

// Holds the cross-process lock of one hive for its lifetime.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // A signal can interrupt the wait for the lock, which is then retried. Other errors close the
    // file, and Held() returns false.
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0)
      close(fd_);  // releases the flock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

// One Hive per path text for the whole process, so all users share its tree. Entries are never
// removed, which keeps the returned reference valid.
Hive& Hive::AtPath(const std::string& path) {
  static std::mutex lock;
  static auto* hives = new std::map<std::string, std::unique_ptr<Hive>>();  // lives to process exit
  std::lock_guard guard(lock);
  auto& slot = (*hives)[path];
  if (!slot)
    slot.reset(new Hive(path));
  return *slot;
}

bool Hive::EnsureFolder() const {
  return MakeFolders(folder_);
}

Hive::Hive(std::string path) : path_(std::move(path)) {
  size_t slash = path_.rfind('/');
  // "h" gives ".", "/h" gives "/" and "/a/h" gives "/a".
  folder_ = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
  root_.id = kRootId;
}

void Hive::Clear() {
  root_.subkeys.clear();
  root_.values.clear();
  root_.lastWrite = 0;
  damaged_ = false;
  if (heldFd_ >= 0)
    close(heldFd_);
  heldFd_ = -1;
}

void Hive::Refresh() {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) {
    if (heldFd_ >= 0)
      Clear();  // removed by someone: the hive is empty now
    return;
  }
  // Also true for a damaged file, as Load keeps its descriptor: it is not parsed again until it
  // changes.
  if (heldFd_ >= 0 && SameFile(st, held_))
    return;
  Load();
}

void Hive::Reload() {
  // Dropping heldFd_ defeats the shortcut in Refresh, so the file is read again and unsaved
  // changes in memory are lost.
  Clear();
  Refresh();
}

void Hive::Load() {
  Clear();
  int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never hang on a FIFO put there
  if (fd < 0) {
    if (errno != ENOENT) {
      fprintf(stderr, "vocora-platform: registry hive %s cannot be read (%s); treated as empty\n", path_.c_str(),
              strerror(errno));
    }
    return;
  }
  heldFd_ = fd;
  // An alias of held_: the fstat below records the identity that later Refresh calls compare with.
  struct stat& st = held_;
  std::string bytes;
  bool readOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxHiveBytes;
  if (readOk) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
      if (n < 0 && errno == EINTR)
        continue;
      // An early end means the file shrank after fstat; done then falls short and the hive counts
      // as damaged.
      if (n <= 0)
        break;
      done += size_t(n);
    }
    readOk = done == bytes.size();
  }
  if (!readOk || !ParseHive(bytes, root_)) {
    root_.subkeys.clear();
    root_.values.clear();
    damaged_ = true;
    fprintf(
        stderr,
        "vocora-platform: registry hive %s is damaged; treated as empty (kept aside as %s.damaged at the next write)\n",
        path_.c_str(), path_.c_str());
  }
  root_.id = kRootId;
}

HiveNode* Hive::Find(const std::vector<std::wstring>& path, uint64_t id) {
  HiveNode* node = &root_;
  for (const auto& name : path) {
    auto it = node->subkeys.find(name);
    if (it == node->subkeys.end())
      return nullptr;
    node = it->second.get();
  }
  // An empty path stands for the root. The id tells the key the caller once opened from a later
  // one with the same name.
  return node->id == id ? node : nullptr;
}

void Hive::KeepDamagedAside() {
  std::string aside = path_ + ".damaged";
  struct stat st {};
  // Tries ".damaged", then ".damaged-2" and so on. lstat makes a dangling symbolic link count as a
  // taken name.
  for (int n = 2; n < 1000 && lstat(aside.c_str(), &st) == 0; ++n)
    aside = path_ + ".damaged-" + std::to_string(n);
  if (rename(path_.c_str(), aside.c_str()) == 0)
    fprintf(stderr, "vocora-platform: damaged registry hive kept as %s\n", aside.c_str());
  damaged_ = false;
}

bool Hive::Save() {
  static std::atomic<unsigned> counter{0};
  // The process id and counter keep writers in different processes and threads apart; O_EXCL
  // refuses a name that exists.
  std::string temp = path_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // The data must reach the disk before the rename, so that a crash leaves either the old file or
  // the complete new one at the path.
  bool ok = WriteAll(fd, SerializeHive(root_)) && fsync(fd) == 0 && rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. Failure is ignored, since the new file is
  // already in place.
  int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  if (heldFd_ >= 0)
    close(heldFd_);
  heldFd_ = fd;  // the file now at the path is the one we wrote
  // Taken after the rename, which can alter the change time; an earlier fstat could make the next
  // Refresh reload our own file.
  fstat(fd, &held_);
  damaged_ = false;
  return true;
}

LONG Hive::Write(const std::function<LONG(HiveNode& root, bool& changed)>& change) {
  if (!EnsureFolder())
    return ERROR_CANTWRITE;
  // The lock sits on a separate file because Save replaces the hive file, and a lock on that would
  // stay with the old inode.
  FileLock fileLock(path_ + ".lock");
  if (!fileLock.Held())
    return ERROR_CANTWRITE;
  // Done under the lock, so the change is applied on top of what other processes wrote last.
  Refresh();
  bool changed = false;
  LONG rc = change(root_, changed);
  // Nothing is saved or undone here, so `change` must leave the tree as it was when it fails or
  // reports no change.
  if (rc != ERROR_SUCCESS || !changed)
    return rc;
  // Has to come before Save, whose rename would overwrite the damaged file.
  if (damaged_)
    KeepDamagedAside();
  if (!Save()) {
    // Takes the unsaved change out of memory again, so the tree matches the file.
    Reload();
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

}  // namespace win::detail
