#pragma once
// Internal: the kernel objects behind process handles, and the watcher that reaps the children we start.
//
// A ProcessState is one process as this library sees it: its pid and pidfd, whether we started it, and how it
// ended. Every handle (each CreateProcessW result, each OpenProcess) is a ProcessObject with its own access
// rights over a shared state. The state's fields change under KernelLock().
#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/KernelObject.h"

namespace win::detail {

class ProcessState {
 public:
  ProcessState(pid_t pid, int pidfd, bool child) : pid_(pid), pidfd_(pidfd), child_(child) {}
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  pid_t Pid() const { return pid_; }
  int PidFd() const { return pidfd_; }
  bool Child() const { return child_; }

  // Under KernelLock(). A child has ended once the watcher reaped it; another process once its pidfd reads.
  bool Exited();
  // Under KernelLock(): the watcher's result for a child; `info` null when the child was reaped elsewhere.
  void SetReaped(const siginfo_t* info);
  // Under KernelLock(): the exit code as GetExitCodeProcess reports it; false when it cannot be known.
  bool ExitCode(DWORD* code);
  // SIGKILL through the pidfd; the code is what GetExitCodeProcess reports afterwards. Returns 0 or an errno.
  int Kill(DWORD code);

 private:
  const pid_t pid_;
  const int pidfd_;
  const bool child_;
  bool exited_ = false;
  bool reaped_ = false;  // we have the child's status below
  int how_ = 0;          // CLD_EXITED, CLD_KILLED, CLD_DUMPED
  int status_ = 0;       // exit status or signal number
  std::optional<DWORD> killedWith_;
};

using ProcessStatePtr = std::shared_ptr<ProcessState>;

// A process handle: the state plus the access the handle was opened with.
class ProcessObject : public KernelObject {
 public:
  ProcessObject(ProcessStatePtr state, DWORD access) : state_(std::move(state)), access_(access) {}
  bool IsSignaled(DWORD) override { return state_->Exited(); }
  // Only children have a watcher that notifies; other processes are re-checked by the waits.
  bool IsPolled() const override { return !state_->Child(); }
  const ProcessStatePtr& State() const { return state_; }
  DWORD Access() const { return access_; }

 private:
  ProcessStatePtr state_;
  const DWORD access_;
};

// The hThread of CreateProcessW: signalled with its process.
class ProcessThreadObject : public KernelObject {
 public:
  explicit ProcessThreadObject(ProcessStatePtr state) : state_(std::move(state)) {}
  bool IsSignaled(DWORD) override { return state_->Exited(); }
  bool IsPolled() const override { return !state_->Child(); }

 private:
  ProcessStatePtr state_;
};

// Reaps the children we start, on one thread that polls their pidfds, made on the first child and stopped at
// unload (it wakes at once on its eventfd, so the join is short). Holds each child's state until it is reaped,
// so a child whose handles were all closed is still reaped and never left a zombie. Only our own children are
// reaped (waitid on their pidfds), so callers' waitpid() on their own children is not disturbed.
class ChildWatcher {
 public:
  static ChildWatcher& Get();
  ~ChildWatcher();
  void Add(ProcessStatePtr child);
  // A child of ours with that pid not yet reaped, or nullptr.
  ProcessStatePtr Find(pid_t pid);

 private:
  ChildWatcher();
  void Run();

  std::mutex mu_;
  std::vector<ProcessStatePtr> children_;
  int wake_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

// Full path of a process's executable from /proc/<pid>/exe; empty when it cannot be read.
std::wstring ExePathOf(pid_t pid);

}  // namespace win::detail
