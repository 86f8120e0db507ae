/*
 * Works out whether a process has ended and with what code. Exited, SetReaped and ExitCode share
 * the exit fields under the caller's KernelLock(), while Kill takes that lock itself. The code
 * passed to Kill is kept aside, because SIGKILL carries none.
 */
#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "process/ProcessObject.h"

namespace win::detail {

ProcessState::~ProcessState() {
  if (pidfd_ >= 0)
    close(pidfd_);
}

bool ProcessState::Exited() {
  if (!exited_ && !child_) {
    // A pidfd turns readable when its process ends; timeout 0 looks without waiting.
    pollfd p{pidfd_, POLLIN, 0};
    exited_ = poll(&p, 1, 0) > 0;
  }
  return exited_;
}

void ProcessState::SetReaped(const siginfo_t* info) {
  exited_ = true;
  if (info) {
    reaped_ = true;
    how_ = info->si_code;
    status_ = info->si_status;
  }
}

bool ProcessState::ExitCode(DWORD* code) {
  if (!Exited()) {
    *code = STILL_ACTIVE;
    return true;
  }
  if (reaped_ && how_ == CLD_EXITED) {
    *code = DWORD(status_);
    return true;
  }
  // Ended by a signal, or a status we cannot read: our own kill tells the code the caller asked for.
  if (killedWith_ && (!reaped_ || status_ == SIGKILL)) {
    *code = *killedWith_;
    return true;
  }
  // Death by signal 11 is reported as 139, the shell's convention.
  if (reaped_) {
    *code = DWORD(128 + status_);
    return true;
  }
  return false;
}

int ProcessState::Kill(DWORD code) {
  {
    std::lock_guard lock(KernelLock());
    // Recorded before the signal goes out, so the code is there once the end is seen. The first
    // caller's code wins.
    if (!killedWith_)
      killedWith_ = code;
  }
  if (syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0)
    return 0;
  return errno;
}

}  // namespace win::detail
