// Named events, mutexes and semaphores, shared by every process of the user's session.
//
// Each name has a POSIX shared-memory segment "/vocora-<uid>-<hash>" (mode 0600, owner checked on open), the
// hash taken over the state folder's secret, the folder and the object name (so another user cannot guess it), so no name can reach a path. The segment
// holds the full name (checked on open), the type, and the state under a robust process-shared mutex; a mutex
// object is a robust, recursive process-shared mutex held by its owner thread, so the kernel marks it when the
// owner thread or process ends (EOWNERDEAD), which a wait reports as WAIT_ABANDONED.
//
// Holders: every process that holds the name keeps a shared flock on "<state folder>/<hash>.ref" (win/private.h).
// The kernel drops a process's flocks when it ends, also by SIGKILL. Creating, opening and the last close in a
// process run under an exclusive flock on "objects.lock" in the same folder; whoever can take the ref file
// exclusively there knows there is no other holder: at the last close it unlinks the segment and the ref file,
// at a creation it finds a segment left by crashed holders stale and makes it anew.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <win/private.h>

#include "kernel/Utf8.h"
#include "sync/SyncObjects.h"

namespace win::detail {
namespace {

constexpr uint32_t kMagic = 0x564F4E31;  // "VON1"
constexpr size_t kMaxName = 4 * MAX_PATH + 8;

struct Shared {
  uint32_t magic;
  uint32_t type;
  pthread_mutex_t guard;  // robust: the state fields below
  pthread_mutex_t owner;  // robust, recursive: held by the owner thread of a mutex object
  int32_t manualReset;
  int32_t signaled;
  int32_t count;
  int32_t maximum;
  int32_t abandoned;  // a mutex taken back from a dead owner, not yet reported
  uint32_t nameLength;
  char name[kMaxName];
};

class GuardLock {
 public:
  explicit GuardLock(Shared* s) : m_(&s->guard) {
    if (pthread_mutex_lock(m_) == EOWNERDEAD)
      pthread_mutex_consistent(m_);  // plain fields: the dead holder left them whole
  }
  ~GuardLock() { pthread_mutex_unlock(m_); }

 private:
  pthread_mutex_t* m_;
};

bool InitRobust(pthread_mutex_t* m, bool recursive) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  int r = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return r == 0;
}


uint64_t Fnv1a(const std::string& s, uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    s[i] = digits[v & 15];
  return s;
}

// Serialises creation, opening and last close, among the threads of this process (mutex) and among processes
// (flock on a file of the state folder).
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::string& dir) : lock_(Mutex()) {
    fd_ = open((dir + "/objects.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~NamespaceLock() {
    if (fd_ >= 0)
      close(fd_);  // drops the flock
  }
  bool ok() const { return fd_ >= 0; }
  static std::mutex& Mutex() {
    static auto* m = new std::mutex;
    return *m;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  int fd_ = -1;
};

struct Registered {
  ObjectType type;
  std::weak_ptr<KernelObject> object;
};
// Named objects open in this process, by name; guarded by NamespaceLock::Mutex().
std::unordered_map<std::string, Registered>& Registry() {
  static auto* map = new std::unordered_map<std::string, Registered>;
  return *map;
}

// One process's hold on a named segment.
class Segment {
 public:
  Segment(std::string name, std::string dir, std::string shmName, std::string refPath, int refFd, Shared* shared)
      : name_(std::move(name)),
        dir_(std::move(dir)),
        shmName_(std::move(shmName)),
        refPath_(std::move(refPath)),
        refFd_(refFd),
        shared_(shared) {}
  Shared* shared() const { return shared_; }

  // `keepMapped`: a thread of this process still owns the mutex in the segment; its robust list points there,
  // so the mapping (and with it our hold on the name) stays until the process ends.
  void Close(bool keepMapped) {
    NamespaceLock ns(dir_);
    auto& reg = Registry();
    auto it = reg.find(name_);
    if (it != reg.end() && it->second.object.expired())
      reg.erase(it);
    if (keepMapped)
      return;
    munmap(shared_, sizeof(Shared));
    if (ns.ok() && flock(refFd_, LOCK_EX | LOCK_NB) == 0) {
      shm_unlink(shmName_.c_str());
      unlink(refPath_.c_str());
    }
    close(refFd_);
  }

 private:
  std::string name_, dir_, shmName_, refPath_;
  int refFd_;
  Shared* shared_;
};

class NamedEvent : public EventObject {
 public:
  explicit NamedEvent(std::unique_ptr<Segment> seg) : seg_(std::move(seg)), s_(seg_->shared()) {}
  ~NamedEvent() override { seg_->Close(false); }
  bool IsPolled() const override { return true; }
  bool IsSignaled(DWORD) override {
    GuardLock g(s_);
    if (!s_->signaled)
      return false;
    if (!s_->manualReset) {
      s_->signaled = 0;  // claimed now, so that no other process takes it too
      ++claimed_;
    }
    return true;
  }
  bool Acquire(DWORD) override {
    if (claimed_ > 0)
      --claimed_;
    return false;
  }
  void Unclaim(DWORD) override {
    if (claimed_ > 0) {
      --claimed_;
      GuardLock g(s_);
      s_->signaled = 1;
    }
  }
  void Set() override {
    {
      GuardLock g(s_);
      s_->signaled = 1;
    }
    KernelNotify(this);
  }
  void Reset() override {
    GuardLock g(s_);
    s_->signaled = 0;
  }

 private:
  std::unique_ptr<Segment> seg_;
  Shared* s_;
  int claimed_ = 0;  // under KernelLock()
};

class NamedSemaphore : public SemaphoreObject {
 public:
  explicit NamedSemaphore(std::unique_ptr<Segment> seg) : seg_(std::move(seg)), s_(seg_->shared()) {}
  ~NamedSemaphore() override { seg_->Close(false); }
  bool IsPolled() const override { return true; }
  bool IsSignaled(DWORD) override {
    GuardLock g(s_);
    if (s_->count <= 0)
      return false;
    --s_->count;
    ++claimed_;
    return true;
  }
  bool Acquire(DWORD) override {
    if (claimed_ > 0)
      --claimed_;
    return false;
  }
  void Unclaim(DWORD) override {
    if (claimed_ > 0) {
      --claimed_;
      GuardLock g(s_);
      ++s_->count;
    }
  }
  DWORD Release(LONG n, LONG* previous) override {
    {
      GuardLock g(s_);
      if (int64_t(s_->count) + n > s_->maximum)
        return ERROR_TOO_MANY_POSTS;
      if (previous)
        *previous = s_->count;
      s_->count += n;
    }
    KernelNotify(this);
    return ERROR_SUCCESS;
  }

 private:
  std::unique_ptr<Segment> seg_;
  Shared* s_;
  int claimed_ = 0;  // under KernelLock()
};

class NamedMutex : public MutexObject {
 public:
  explicit NamedMutex(std::unique_ptr<Segment> seg) : seg_(std::move(seg)), s_(seg_->shared()) {}
  ~NamedMutex() override { seg_->Close(!owners_.empty()); }
  bool IsPolled() const override { return true; }
  bool IsSignaled(DWORD) override {
    int r = pthread_mutex_trylock(&s_->owner);
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(&s_->owner);
      GuardLock g(s_);
      s_->abandoned = 1;  // kept in the segment: a wait-all that gives the claim back must not lose it
    } else if (r != 0) {
      return false;
    }
    ++claimed_;
    return true;
  }
  bool Acquire(DWORD tid) override {
    if (claimed_ > 0)
      --claimed_;
    if (owners_[tid]++ == 0)
      NoteOwnership(this);
    GuardLock g(s_);
    bool abandoned = s_->abandoned != 0;
    s_->abandoned = 0;
    return abandoned;
  }
  void Unclaim(DWORD) override {
    if (claimed_ > 0) {
      --claimed_;
      pthread_mutex_unlock(&s_->owner);
    }
  }
  bool Release(DWORD tid) override {
    {
      std::lock_guard lock(KernelLock());
      auto it = owners_.find(tid);
      if (it == owners_.end())
        return false;
      if (--it->second == 0) {
        owners_.erase(it);
        ForgetOwnership(this);
      }
      pthread_mutex_unlock(&s_->owner);
    }
    KernelNotify(this);
    return true;
  }
  // A thread of this process ends owning the mutex: hand it on now (and mark it) rather than leave it to the
  // kernel's robust list, which only the next poll would notice.
  void Abandon(DWORD tid) override {
    auto it = owners_.find(tid);
    if (it == owners_.end())
      return;
    {
      GuardLock g(s_);
      s_->abandoned = 1;
    }
    for (int i = 0; i < it->second; ++i)
      pthread_mutex_unlock(&s_->owner);
    owners_.erase(it);
  }

 private:
  std::unique_ptr<Segment> seg_;
  Shared* s_;
  int claimed_ = 0;              // under KernelLock()
  std::map<DWORD, int> owners_;  // recursion per owning thread of this process, under KernelLock()
};

std::string StripPrefix(const std::wstring& name) {
  std::wstring n = name;
  for (const wchar_t* prefix : {L"Global\\", L"Local\\"})
    if (n.compare(0, wcslen(prefix), prefix) == 0) {
      n.erase(0, wcslen(prefix));
      break;
    }
  return WideToUtf8(n);
}

ObjectPtr Wrap(ObjectType type, std::unique_ptr<Segment> seg) {
  switch (type) {
    case ObjectType::Event:
      return std::make_shared<NamedEvent>(std::move(seg));
    case ObjectType::Mutex:
      return std::make_shared<NamedMutex>(std::move(seg));
    case ObjectType::Semaphore:
      return std::make_shared<NamedSemaphore>(std::move(seg));
  }
  return nullptr;
}

ObjectPtr Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

ObjectPtr OpenNamedObject(ObjectType type, const wchar_t* wideName, bool create, const NamedInit& init, bool* existed) {
  *existed = false;
  if (wcslen(wideName) > MAX_PATH)
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::string name = StripPrefix(wideName);
  if (name.size() >= kMaxName)
    return Fail(ERROR_FILENAME_EXCED_RANGE);

  std::string dir = win::PlatformStateFolder();
  // The segment's name is public (/dev/shm): the secret of the state folder keeps others from guessing it.
  std::string secret = win::PlatformNameSecret();
  if (dir.empty() || secret.empty())
    return Fail(ERROR_ACCESS_DENIED);
  ObjectPtr found;  // declared before the lock: should it be the last reference, it closes after the unlock
  NamespaceLock ns(dir);
  if (!ns.ok())
    return Fail(ERROR_ACCESS_DENIED);

  auto& reg = Registry();
  if (auto it = reg.find(name); it != reg.end()) {
    if ((found = it->second.object.lock())) {
      if (it->second.type != type)
        return Fail(ERROR_INVALID_HANDLE);
      *existed = true;
      return found;
    }
  }

  std::string key = secret;
  key.push_back('\0');
  key += dir;
  key.push_back('\0');
  key += name;
  std::string hash = Hex(Fnv1a(key, 0xcbf29ce484222325ull)) + Hex(Fnv1a(key, 0x84222325cbf29ce4ull));
  std::string shmName = "/vocora-" + std::to_string(geteuid()) + "-" + hash;
  std::string refPath = dir + "/" + hash + ".ref";

  int refFd = open(refPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st;
  if (refFd < 0 || fstat(refFd, &st) != 0 || st.st_uid != geteuid()) {
    if (refFd >= 0)
      close(refFd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  auto failRef = [&](DWORD error, bool unlinkRef) {
    if (unlinkRef)
      unlink(refPath.c_str());
    close(refFd);
    return Fail(error);
  };

  bool noHolder = flock(refFd, LOCK_EX | LOCK_NB) == 0;
  Shared* shared = nullptr;
  if (noHolder) {
    shm_unlink(shmName.c_str());  // left by holders that crashed
    if (!create)
      return failRef(ERROR_FILE_NOT_FOUND, true);
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      return failRef(ERROR_ACCESS_DENIED, true);
    void* p = MAP_FAILED;
    if (ftruncate(fd, sizeof(Shared)) == 0)
      p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      shm_unlink(shmName.c_str());
      return failRef(ERROR_NOT_ENOUGH_MEMORY, true);
    }
    shared = static_cast<Shared*>(p);
    InitRobust(&shared->guard, false);
    InitRobust(&shared->owner, true);
    shared->type = uint32_t(type);
    shared->manualReset = init.manualReset;
    shared->signaled = init.initialState;
    shared->count = init.initialCount;
    shared->maximum = init.maximumCount;
    shared->abandoned = 0;
    shared->nameLength = uint32_t(name.size());
    memcpy(shared->name, name.data(), name.size());
    shared->magic = kMagic;
  } else {
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
      return failRef(ERROR_FILE_NOT_FOUND, false);
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
        size_t(st.st_size) >= sizeof(Shared))
      p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
      return failRef(ERROR_ACCESS_DENIED, false);
    shared = static_cast<Shared*>(p);
    if (shared->magic != kMagic || shared->nameLength != name.size() ||
        memcmp(shared->name, name.data(), name.size()) != 0) {
      munmap(p, sizeof(Shared));
      return failRef(ERROR_ACCESS_DENIED, false);
    }
    if (shared->type != uint32_t(type)) {
      munmap(p, sizeof(Shared));
      return failRef(ERROR_INVALID_HANDLE, false);
    }
    *existed = true;
  }
  flock(refFd, LOCK_SH);  // from here on this process is a holder

  auto obj = Wrap(type, std::make_unique<Segment>(name, dir, shmName, refPath, refFd, shared));
  reg[name] = Registered{type, obj};
  if (!*existed && init.initialOwner) {
    std::lock_guard lock(KernelLock());
    DWORD tid = CurrentThreadId();
    if (obj->IsSignaled(tid))
      obj->Acquire(tid);
  }
  return obj;
}

}  // namespace win::detail

