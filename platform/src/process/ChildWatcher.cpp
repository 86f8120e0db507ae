/*
 * Waits on one background thread for child processes to end and records each exit in the child's
 * shared state. Add lists a child under the mutex and writes to an eventfd, which gets the thread
 * out of poll to take a fresh copy of the list. When a pidfd becomes readable, the thread reaps
 * that child, stores the result under the kernel lock, notifies waiters and then drops the child
 * from the list.
 */
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "process/ProcessObject.h"

namespace win::detail {

ChildWatcher& ChildWatcher::Get() {
  static ChildWatcher watcher;
  return watcher;
}

ChildWatcher::ChildWatcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildWatcher::~ChildWatcher() {
  {
    // The flag is set before the eventfd is written, so the woken thread finds it when it goes
    // round the loop.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  uint64_t one = 1;
  if (write(wake_, &one, sizeof(one)) < 0) {
  }
  if (thread_.joinable())
    thread_.join();
  close(wake_);
}

void ChildWatcher::Add(ProcessStatePtr child) {
  std::lock_guard lock(mu_);
  children_.push_back(std::move(child));
  if (!thread_.joinable())
    thread_ = std::thread([this] { Run(); });
  uint64_t one = 1;
  if (write(wake_, &one, sizeof(one)) < 0) {
  }
}

ProcessStatePtr ChildWatcher::Find(pid_t pid) {
  std::lock_guard lock(mu_);
  for (const auto& c : children_)
    if (c->Pid() == pid)
      return c;
  return nullptr;
}

void ChildWatcher::Run() {
  std::vector<ProcessStatePtr> watched;
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_)
        return;
      // A copy, so that poll can block without holding the mutex and Add stays free to run.
      watched = children_;
    }
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const auto& c : watched)
      fds.push_back(pollfd{c->PidFd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0)
      continue;  // EINTR
    if (fds[0].revents) {
      uint64_t count;
      while (read(wake_, &count, sizeof(count)) > 0) {
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents)
        continue;
      // Slot 0 of fds is the eventfd, so fds[3] belongs to watched[2].
      const ProcessStatePtr& child = watched[i - 1];
      siginfo_t info{};
      int rc = waitid(P_PIDFD, id_t(child->PidFd()), &info, WEXITED | WNOHANG);
      if (rc == 0 && info.si_pid == 0)
        continue;  // not ended yet
      {
        std::lock_guard lock(KernelLock());
        child->SetReaped(rc == 0 ? &info : nullptr);  // rc < 0: someone else's waitpid(-1) took it
      }
      KernelNotify();  // everyone: several handles (process, its main thread) share the state
      std::lock_guard lock(mu_);
      children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    }
  }
}

}  // namespace win::detail
