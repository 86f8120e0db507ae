#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ProcessTestSupport.h"

namespace {
using namespace proctest;

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, size_t(n));
  return out;
}

// Starts "proc_child fds" with `fds` and returns its list of descriptors; the child has then ended.
std::string RunFdsChild(const win::ChildFd* fds, size_t count) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0))
    return "no pipe";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = w;
  PROCESS_INFORMATION pi{};
  std::wstring line = ChildLine(L"fds");
  BOOL ok = win::SpawnWithFds(nullptr, line.data(), TRUE, 0, nullptr, nullptr, &si, fds, count, &pi);
  Close(w);
  if (!ok) {
    Close(r);
    return "no child";
  }
  std::string out = ReadToEnd(FdOf(r));
  EXPECT_EQ(Wait(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  Close(r);
  Close(pi.hProcess);
  Close(pi.hThread);
  return out;
}

struct RawPipe {
  int r = -1, w = -1;
  RawPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~RawPipe() {
    if (r >= 0)
      close(r);
    if (w >= 0)
      close(w);
  }
  void CloseWrite() {
    close(w);
    w = -1;
  }
};

TEST(SpawnWithFds, DescriptorsArriveAtTheirNumbersAndNothingElseLeaks) {
  RawPipe a, b;
  ASSERT_GE(a.w, 3);
  ASSERT_GE(b.w, 3);
  // A descriptor left inheritable by other code must not reach the child.
  int decoy = fcntl(a.r, F_DUPFD, 3);
  ASSERT_GE(decoy, 3);
  // Swapped: each source is the other's target, so a naive dup2 order would send both to one pipe.
  win::ChildFd fds[] = {{a.w, b.w}, {b.w, a.w}};
  std::string listed = RunFdsChild(fds, 2);
  int lo = std::min(a.w, b.w), hi = std::max(a.w, b.w);
  EXPECT_EQ(listed, std::to_string(lo) + " " + std::to_string(hi) + " \n");
  close(decoy);
  a.CloseWrite();
  b.CloseWrite();
  EXPECT_EQ(ReadToEnd(a.r), "fd" + std::to_string(fds[0].childFd));
  EXPECT_EQ(ReadToEnd(b.r), "fd" + std::to_string(fds[1].childFd));
  // Our copies stay close-on-exec: a later plain child gets none of them.
  EXPECT_EQ(RunFdsChild(nullptr, 0), "\n");
}

TEST(SpawnWithFds, HighTargetLeavesTheNumbersBelowItClosed) {
  RawPipe a;
  win::ChildFd fds[] = {{a.w, 40}};
  EXPECT_EQ(RunFdsChild(fds, 1), "40 \n");
  a.CloseWrite();
  EXPECT_EQ(ReadToEnd(a.r), "fd40");
}

TEST(SpawnWithFds, RefusesBadLists) {
  RawPipe a;
  int closedFd = dup(a.r);
  close(closedFd);
  struct Case {
    win::ChildFd fds[2];
    size_t count;
  };
  const Case cases[] = {
      {{{a.w, 2}}, 1},                 // a standard slot
      {{{a.w, win::kMaxChildFd}}, 1},  // beyond the bound
      {{{a.w, 5}, {a.r, 5}}, 2},       // one number twice
      {{{closedFd, 5}}, 1},            // not open
  };
  for (const Case& c : cases) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring line = ChildLine(L"exit 0");
    SetLastError(0);
    EXPECT_FALSE(win::SpawnWithFds(nullptr, line.data(), FALSE, 0, nullptr, nullptr, &si, c.fds, c.count, &pi));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

}  // namespace
