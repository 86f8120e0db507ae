// Sections: memory shared by name between processes of one user (CreateFileMappingW and friends).
//
// A named section is a POSIX shm object "/vocora-<uid>-<secret>-<escaped name>" (0600, refused when not ours). Win32
// frees a name when the last handle in the last process closes; to have the same here, every process that
// holds the section keeps a shared flock on "<escaped name>.lock" in the per-user runtime folder. The kernel
// drops those locks when a process dies, SIGKILL included. Creating, opening and the last close in a process
// decide under one exclusive flock on ".guard" in that folder, so the probe "does anybody else hold it?"
// (an exclusive, non-blocking flock on the lock file) never races another process's decision.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include <win/private.h>
#include <win/process.h>

#include "kernel/KernelObject.h"
#include "kernel/Utf8.h"

namespace win::detail {
namespace {

constexpr uint64_t kGranularity = 65536;  // Win32's allocation granularity: view offsets are multiples of it

std::string SectionFolder() {
  std::string base = win::PlatformStateFolder();
  if (base.empty())
    return {};
  std::string folder = base + "/sections";
  mkdir(folder.c_str(), 0700);
  return win::IsPrivateFolder(folder) ? folder : std::string();
}

uint64_t Fnv1a(const std::string& s, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The name as a file-name-safe key: letters, digits, '_' and '-' stay, every other byte is "%XX", so no path
// character of the name reaches the file system and different names never meet. Long names are cut and a
// 128-bit hash of the whole name is appended (the shm name limit is 255 bytes).
std::string NameKey(std::wstring_view name) {
  if (name.substr(0, 6) == L"Local\\")
    name.remove_prefix(6);
  std::string utf8 = WideToUtf8(name);
  static const char hex[] = "0123456789ABCDEF";
  std::string key;
  for (unsigned char c : utf8) {
    if (isalnum(c) || c == '_' || c == '-') {
      key += char(c);
    } else {
      key += '%';
      key += hex[c >> 4];
      key += hex[c & 15];
    }
  }
  if (key.size() > 180) {
    char tail[40];
    snprintf(tail, sizeof(tail), "~%016llx%016llx", (unsigned long long)Fnv1a(utf8, 0xcbf29ce484222325ull),
             (unsigned long long)Fnv1a(utf8, 0x84222325cbf29ce4ull));
    key = key.substr(0, 120) + tail;
  }
  return key;
}

// The name is public (/dev/shm): the state folder's secret in it keeps other users from taking it first.
std::string ShmName(const std::string& key) {
  return "/vocora-" + std::to_string(geteuid()) + "-" + win::PlatformNameSecret() + "-" + key;
}

// The exclusive decision lock across processes; released by the destructor (or by the kernel if we die).
class Guard {
 public:
  explicit Guard(const std::string& folder) {
    fd_ = open((folder + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Guard() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// This process's hold on one named section: one shared flock, kept while any handle or view of it lives here.
class SectionHolder {
 public:
  SectionHolder(std::string folder, std::string key, int lockFd)
      : folder_(std::move(folder)), key_(std::move(key)), lockFd_(lockFd) {}
  ~SectionHolder();
  const std::string& Key() const { return key_; }

 private:
  std::string folder_, key_;
  int lockFd_;
};

// Before the guard flock. Recursive: dropping the last reference to a holder under it runs the holder's close.
std::recursive_mutex g_holdersLock;
std::map<std::string, std::weak_ptr<SectionHolder>> g_holders;

SectionHolder::~SectionHolder() {
  std::lock_guard lock(g_holdersLock);
  {
    Guard guard(folder_);
    // Nobody else holds it: the name goes, as with the last handle in Win32.
    if (guard.Ok() && flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
      shm_unlink(ShmName(key_).c_str());
      unlink((folder_ + "/" + key_ + ".lock").c_str());
    }
    close(lockFd_);
  }
  auto it = g_holders.find(key_);
  if (it != g_holders.end() && it->second.expired())
    g_holders.erase(it);
}

class SectionObject : public KernelObject {
 public:
  SectionObject(int fd, uint64_t size, bool writable, std::shared_ptr<SectionHolder> holder)
      : fd_(fd), size_(size), writable_(writable), holder_(std::move(holder)) {}
  ~SectionObject() override { close(fd_); }
  bool IsSignaled(DWORD) override { return false; }
  int Fd() const { return fd_; }
  uint64_t Size() const { return size_; }
  bool Writable() const { return writable_; }

 private:
  int fd_;
  uint64_t size_;
  bool writable_;
  std::shared_ptr<SectionHolder> holder_;
};

struct View {
  size_t length;
  std::shared_ptr<SectionObject> section;  // a view keeps its section (and its name) alive
};
std::mutex g_viewsLock;
std::map<uintptr_t, View> g_views;

// Opens the shm object and checks that it is ours and private. Returns the fd or -1 with `*err`.
int OpenShm(const std::string& key, int flags, DWORD* err) {
  int fd = shm_open(ShmName(key).c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *err = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    *err = ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

uint64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

HANDLE Fail(DWORD err) {
  SetLastError(err);
  return nullptr;
}

HANDLE Insert(int fd, uint64_t size, bool writable, std::shared_ptr<SectionHolder> holder, DWORD lastError) {
  HANDLE h = InsertHandle(std::make_shared<SectionObject>(fd, size, writable, std::move(holder)));
  SetLastError(lastError);
  return h;
}

// Creates (create = true) or opens the named section. Returns the handle; the last error tells whether it
// existed (ERROR_ALREADY_EXISTS) when creating.
HANDLE NamedSection(std::wstring_view name, bool create, uint64_t size, bool writable) {
  std::string key = NameKey(name);
  std::string folder = SectionFolder();
  if (folder.empty() || win::PlatformNameSecret().empty())
    return Fail(ERROR_ACCESS_DENIED);
  int rw = writable || create ? O_RDWR : O_RDONLY;
  DWORD err = 0;
  std::lock_guard lock(g_holdersLock);
  auto known = g_holders.find(key);
  if (auto holder =
          known == g_holders.end() ? nullptr : known->second.lock()) {  // held in this process already: it exists
    int fd = OpenShm(key, rw, &err);
    if (fd < 0)
      return Fail(err);
    return Insert(fd, SizeOf(fd), writable, holder, create ? ERROR_ALREADY_EXISTS : 0);
  }
  Guard guard(folder);
  if (!guard.Ok())
    return Fail(ERROR_ACCESS_DENIED);
  std::string lockPath = folder + "/" + key + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (lockFd < 0)
    return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  bool held = flock(lockFd, LOCK_EX | LOCK_NB) != 0;
  if (!held) {
    // Nobody holds it: whatever is left of it comes from processes that died; it is not there any more.
    shm_unlink(ShmName(key).c_str());
    if (!create) {
      unlink(lockPath.c_str());
      close(lockFd);
      return Fail(ERROR_FILE_NOT_FOUND);
    }
  }
  int fd = -1;
  bool existed = false;
  if (held) {
    fd = OpenShm(key, rw, &err);
    existed = fd >= 0;
  }
  if (fd < 0 && create && (!held || err == ERROR_FILE_NOT_FOUND)) {
    fd = OpenShm(key, O_RDWR | O_CREAT | O_EXCL, &err);
    if (fd >= 0 && ftruncate(fd, off_t(size)) != 0) {
      err = ERROR_NOT_ENOUGH_MEMORY;
      close(fd);
      shm_unlink(ShmName(key).c_str());
      fd = -1;
    }
  }
  if (fd < 0) {
    close(lockFd);
    return Fail(err);
  }
  flock(lockFd, LOCK_SH);  // our hold; under the guard, so nobody probes between the two locks
  auto holder = std::make_shared<SectionHolder>(folder, key, lockFd);
  g_holders[key] = holder;
  return Insert(fd, SizeOf(fd), writable, std::move(holder), existed ? ERROR_ALREADY_EXISTS : 0);
}

std::shared_ptr<SectionObject> SectionOf(HANDLE h) {
  return std::dynamic_pointer_cast<SectionObject>(ReferenceHandle(h));
}

}  // namespace
}  // namespace win::detail

HANDLE CreateFileMappingW(HANDLE hFile,
                          LPSECURITY_ATTRIBUTES lpAttributes,
                          DWORD flProtect,
                          DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow,
                          LPCWSTR lpName) {
  using namespace win::detail;
  if (hFile != INVALID_HANDLE_VALUE)
    return Fail(ERROR_INVALID_HANDLE);  // sections over files are not offered
  DWORD page = flProtect & 0xFF;
  if (page != PAGE_READWRITE && page != PAGE_READONLY && page != PAGE_WRITECOPY)
    return Fail(ERROR_INVALID_PARAMETER);
  uint64_t size = (uint64_t(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (size == 0 || size > uint64_t(INT64_MAX))
    return Fail(ERROR_INVALID_PARAMETER);
  bool writable = page == PAGE_READWRITE;
  if (!lpName || !*lpName) {
    int fd = memfd_create("vocora-section", MFD_CLOEXEC);
    if (fd < 0)
      return Fail(ERROR_TOO_MANY_OPEN_FILES);
    if (ftruncate(fd, off_t(size)) != 0) {
      close(fd);
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return Insert(fd, size, writable, nullptr, 0);
  }
  return NamedSection(lpName, true, size, writable);
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
  using namespace win::detail;
  if (!lpName || !*lpName)
    return Fail(ERROR_INVALID_PARAMETER);
  bool writable = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  return NamedSection(lpName, false, 0, writable);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject,
                     DWORD dwDesiredAccess,
                     DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  using namespace win::detail;
  auto section = SectionOf(hFileMappingObject);
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (uint64_t(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kGranularity) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  bool copy = dwDesiredAccess == FILE_MAP_COPY;
  bool write = !copy && (dwDesiredAccess & FILE_MAP_WRITE);
  if (!(dwDesiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t size = section->Size();
  uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : (offset < size ? size - offset : 0);
  if ((write && !section->Writable()) || offset >= size || length > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* p = mmap(nullptr, size_t(length), prot, copy ? MAP_PRIVATE : MAP_SHARED, section->Fd(), off_t(offset));
  if (p == MAP_FAILED) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lock(g_viewsLock);
  g_views[reinterpret_cast<uintptr_t>(p)] = View{size_t(length), std::move(section)};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  using namespace win::detail;
  std::shared_ptr<SectionObject> section;  // released after the lock: it may be the section's last hold
  {
    std::lock_guard lock(g_viewsLock);
    auto it = g_views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == g_views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(const_cast<void*>(lpBaseAddress), it->second.length);
    section = std::move(it->second.section);
    g_views.erase(it);
  }
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  using namespace win::detail;
  std::lock_guard lock(g_viewsLock);
  auto addr = reinterpret_cast<uintptr_t>(lpBaseAddress);
  auto it = g_views.upper_bound(addr);
  if (it == g_views.begin() || addr >= std::prev(it)->first + std::prev(it)->second.length) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  --it;
  uintptr_t end = it->first + it->second.length;
  if (dwNumberOfBytesToFlush && addr + dwNumberOfBytesToFlush < end)
    end = addr + dwNumberOfBytesToFlush;
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t start = addr & ~(page - 1);
  msync(reinterpret_cast<void*>(start), end - start, MS_SYNC);
  return TRUE;
}
