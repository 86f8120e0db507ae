#pragma once
// Internal: a kernel object that owns one file descriptor (pipe ends, files). ReadFile / WriteFile and the
// standard handles of CreateProcessW dispatch on it, whichever area made the object. The descriptor is always
// close-on-exec; the inherit flag is only recorded (GetHandleInformation), children get descriptors only by an
// explicit dup onto their 0/1/2.
#include <unistd.h>

#include <atomic>

#include "kernel/KernelObject.h"

namespace win::detail {

class FdObject : public KernelObject {
 public:
  explicit FdObject(int fd, bool inheritable = false) : fd_(fd), inheritable_(inheritable) {}
  ~FdObject() override {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FdObject(const FdObject&) = delete;
  FdObject& operator=(const FdObject&) = delete;

  int Fd() const { return fd_; }
  bool Inheritable() const { return inheritable_.load(); }
  void SetInheritable(bool on) { inheritable_.store(on); }
  // A synchronous file or pipe handle has no pending I/O to wait for: it reads as signalled, as in Win32.
  bool IsSignaled(DWORD) override { return true; }

 private:
  const int fd_;
  std::atomic<bool> inheritable_;
};

}  // namespace win::detail
