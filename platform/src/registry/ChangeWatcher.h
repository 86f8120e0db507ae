#pragma once
// Internal: the pending change notices of RegNotifyChangeKeyValue. One per process, made on first use; its
// watcher thread starts with the first notice and is stopped (bounded wait) when the library unloads.
//
// A notice keeps a fingerprint of its key (HiveNode::Digest) taken when it was asked for. Whenever the hive may
// have changed (a write of this process, or inotify reporting a file replaced in the hive's folder by any
// process), the watcher re-reads the hive and signals, once, every notice whose key's fingerprint changed or
// whose key is gone, then forgets it.
//
// Lock order: a hive's Lock() before the watcher's own lock.
#include <win/registry.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry/Hive.h"

namespace win::detail {

class ChangeWatcher {
 public:
  struct Notice {
    Hive* hive = nullptr;
    HKEY owner = nullptr;  // the handle it was asked on; closing that handle signals it
    std::vector<std::wstring> path;
    uint64_t id = 0;
    bool subtree = false;
    DWORD filter = 0;
    uint64_t digest = 0;
    HANDLE event = nullptr;
  };

  static ChangeWatcher& Instance();

  // Under notice.hive->Lock(), the hive refreshed and the key found.
  LONG Add(Notice notice);
  // Under hive.Lock(), after a refresh: signals the notices of `hive` whose key changed.
  void Check(Hive& hive);
  // Signals and forgets the notices asked on `owner`.
  void Forget(HKEY owner);
  // Ends the watcher thread (bounded wait). Later notices start it again.
  void Stop();

 private:
  ChangeWatcher() = default;
  void Run();
  // Signals, once, and forgets every notice for which `due` holds (takes the watcher's lock; signals after it).
  void SignalWhere(const std::function<bool(const Notice&)>& due);
  bool StartLocked();
  void WatchFolderLocked(const std::string& folder);
  std::vector<Hive*> HivesWithNotices();

  std::mutex lock_;
  std::condition_variable exited_;
  std::vector<Notice> notices_;
  std::map<std::string, int> folders_;  // folder -> inotify watch
  int inotifyFd_ = -1;
  int wakeFd_ = -1;
  bool polling_ = false;  // inotify is not to be had for some folder: look every half second
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace win::detail
