/*
 * Signals registry change notices from one background thread. Add starts that thread if needed,
 * watches the hive's folder through inotify and stores the notice. Run sleeps in poll until
 * inotify, the wake eventfd or the polling timeout ends the wait, then refreshes each hive that
 * has notices and passes it to Check. Check and Forget both go through SignalWhere, which removes
 * due notices under lock_ and sets their events afterwards. Stop uses stopping_, running_ and
 * exited_ to end the thread.
 */
#include "registry/ChangeWatcher.h"

#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <win/sync.h>

namespace win::detail {
namespace {

constexpr int kPollMs = 500;
// Real time on purpose: this bounds the wait for our own thread at unload, not a behaviour tests time.
constexpr auto kStopWait = std::chrono::seconds(2);

// Needs a non-blocking descriptor: the loop ends when read fails because nothing is left. A
// blocking one would hang the watcher here.
void Drain(int fd) {
  alignas(inotify_event) char buf[4096];
  while (fd >= 0 && read(fd, buf, sizeof(buf)) > 0) {
  }
}

// Stops the watcher thread when the library is unloaded (or the process ends).
struct StopAtUnload {
  ~StopAtUnload() { ChangeWatcher::Instance().Stop(); }
} g_stopAtUnload;

}  // namespace

ChangeWatcher& ChangeWatcher::Instance() {
  static auto* watcher = new ChangeWatcher();  // lives to process exit; its thread is stopped by StopAtUnload
  return *watcher;
}

bool ChangeWatcher::StartLocked() {
  if (running_)
    return true;
  if (wakeFd_ < 0)
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Without the eventfd neither Add nor Stop could wake the thread, so it is not started.
  if (wakeFd_ < 0)
    return false;
  if (inotifyFd_ < 0)
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  polling_ = inotifyFd_ < 0;
  running_ = true;
  stopping_ = false;
  // Run begins by taking lock_, which Add still holds, so the thread first looks once the folder
  // and the notice are in place.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ChangeWatcher::WatchFolderLocked(const std::string& folder) {
  // Hives in the same folder share one watch.
  if (folders_.count(folder))
    return;
  int wd = inotifyFd_ < 0 ? -1
                          : inotify_add_watch(inotifyFd_, folder.c_str(),
                                              IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR);
  // The folder is left out of folders_, so the next Add for it tries inotify again.
  if (wd < 0)
    polling_ = true;
  else
    folders_[folder] = wd;
}

LONG ChangeWatcher::Add(Notice notice) {
  notice.hive->EnsureFolder();  // the folder is watched even before the hive's first write
  std::lock_guard guard(lock_);
  if (!StartLocked())
    return ERROR_NOT_ENOUGH_MEMORY;
  WatchFolderLocked(notice.hive->Folder());
  notices_.push_back(std::move(notice));
  // The thread may be asleep with no timeout; waking it makes it pick up a changed polling_ and
  // check the hives once.
  uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof(one)) < 0) {
    // The counter cannot overflow here; a failed wake only delays the switch to polling.
  }
  return ERROR_SUCCESS;
}

void ChangeWatcher::SignalWhere(const std::function<bool(const Notice&)>& due) {
  std::vector<HANDLE> fire;
  {
    std::lock_guard guard(lock_);
    auto gone = std::remove_if(notices_.begin(), notices_.end(), [&](const Notice& n) {
      if (!due(n))
        return false;
      fire.push_back(n.event);
      return true;
    });
    notices_.erase(gone, notices_.end());
  }
  // Events are set after lock_ is released, so whatever SetEvent locks is never taken inside it.
  for (HANDLE e : fire)
    SetEvent(e);
}

void ChangeWatcher::Check(Hive& hive) {
  SignalWhere([&](const Notice& n) {
    if (n.hive != &hive)
      return false;
    // The id must match as well as the path, so a key deleted and created again under the same
    // name counts as gone and signals.
    HiveNode* node = hive.Find(n.path, n.id);
    return !node || node->Digest(n.subtree, n.filter) != n.digest;
  });
}

void ChangeWatcher::Forget(HKEY owner) {
  SignalWhere([&](const Notice& n) { return n.owner == owner; });
}

// Returns a copy, each hive once, so that Run can lock a hive without holding lock_, as the lock
// order demands.
std::vector<Hive*> ChangeWatcher::HivesWithNotices() {
  std::lock_guard guard(lock_);
  std::vector<Hive*> hives;
  for (const Notice& n : notices_)
    if (std::find(hives.begin(), hives.end(), n.hive) == hives.end())
      hives.push_back(n.hive);
  return hives;
}

void ChangeWatcher::Run() {
  for (;;) {
    int inotifyFd, wakeFd, timeout;
    {
      std::lock_guard guard(lock_);
      if (stopping_)
        break;
      inotifyFd = inotifyFd_;
      wakeFd = wakeFd_;
      timeout = polling_ ? kPollMs : -1;
    }
    // poll ignores an entry with a negative descriptor, so this also works when inotify is missing
    // and the timeout alone drives the loop.
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    poll(fds, 2, timeout);
    Drain(wakeFd);
    if (fds[1].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      ssize_t n;
      while ((n = read(inotifyFd, buf, sizeof(buf))) > 0) {
        // Events vary in length: each is a fixed header plus ev->len bytes of name, so the offset
        // moves by both. The names are not looked at, since every hive with notices is refreshed
        // below anyway.
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
          auto* ev = reinterpret_cast<inotify_event*>(buf + off);
          if (ev->mask & IN_IGNORED) {  // the folder went away: fall back to looking
            std::lock_guard guard(lock_);
            for (auto it = folders_.begin(); it != folders_.end(); ++it)
              if (it->second == ev->wd) {
                folders_.erase(it);
                break;
              }
            polling_ = true;
          }
          off += ssize_t(sizeof(inotify_event) + ev->len);
        }
      }
    }
    {
      // Looked at again after the wait, so a stop request does not first have to sit through
      // reading hives.
      std::lock_guard guard(lock_);
      if (stopping_)
        break;
    }
    for (Hive* hive : HivesWithNotices()) {
      std::lock_guard hiveGuard(hive->Lock());
      hive->Refresh();
      Check(*hive);
    }
  }
  std::lock_guard guard(lock_);
  running_ = false;
  exited_.notify_all();
}

void ChangeWatcher::Stop() {
  std::thread thread;
  {
    std::unique_lock guard(lock_);
    if (!running_)
      return;
    stopping_ = true;
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof(one)) < 0) {
      // Cannot fail with a counter this small; the wait below is bounded anyway.
    }
    // The wait releases lock_, which Run needs in order to see stopping_ and clear running_.
    if (!exited_.wait_for(guard, kStopWait, [this] { return !running_; })) {
      fprintf(stderr, "vocora-platform: registry watcher thread did not end; left behind\n");
      // Destroying a joinable std::thread ends the program, hence the detach. The descriptors stay
      // open because the thread may still be using them.
      thread_.detach();
      return;
    }
    // Moved out so the join happens without lock_ and thread_ is free for the next start.
    thread = std::move(thread_);
    stopping_ = false;
    if (inotifyFd_ >= 0)
      close(inotifyFd_);
    inotifyFd_ = -1;
    // These watch numbers died with the inotify descriptor. wakeFd_ is kept and reused by
    // StartLocked.
    folders_.clear();
  }
  thread.join();
}

}  // namespace win::detail
