/*
 * Checks how EndDialog and AttachThreadInput treat the calling thread and the thread ids they are
 * given. Helper threads supply a foreign caller, a live partner and an ended one. Accepted attach
 * calls land in a record that the tests take and compare. The case of an ended main thread needs a
 * process of its own, so one test runs another as its peer and judges it by the exit code.
 */
#include <gtest/gtest.h>

#include <win/sync.h>
#include <win/thread.h>
#include <win/window.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "testing/TestHome.h"

namespace {

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

// A refused call from the other thread must leave the dialog standing, so that the owner can still
// end it once.
TEST(EndDialog, DestroysTheDialogOnItsOwnThreadOnly) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"#32770";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND dlg = CreateWindowExW(0, L"#32770", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(dlg));
  BOOL fromOther = TRUE;
  DWORD err = 0;
  std::thread([&] {
    fromOther = EndDialog(dlg, IDCANCEL);
    // The last error belongs to each thread, so it has to be read inside this one.
    err = GetLastError();
  }).join();
  EXPECT_FALSE(fromOther);
  EXPECT_EQ(err, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(dlg));
  EXPECT_TRUE(EndDialog(dlg, IDOK));
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_FALSE(EndDialog(dlg, IDOK));
}

TEST(AttachThreadInput, LiveDistinctThreadsOfThisProcessAreRecorded) {
  // Drops calls recorded earlier, so that the two expected below are this test's own.
  win::TakeAttachThreadInputCalls();
  DWORD self = GetCurrentThreadId();
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD other = 0;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    other = GetCurrentThreadId();
    SetEvent(ready);
    WaitForSingleObject(go, 5000);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(AttachThreadInput(self, other, TRUE));
  EXPECT_TRUE(AttachThreadInput(self, other, FALSE));
  SetEvent(go);
  t.join();
  // Built after the join, when other names an ended thread. None of these refusals may add to the
  // record.
  struct Case {
    DWORD a, b;
  } refused[] = {{self, self}, {0, self}, {self, 0}, {self, other} /* ended */, {self, 1}};
  for (const Case& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(AttachThreadInput(c.a, c.b, TRUE)) << c.a << " " << c.b;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  auto calls = win::TakeAttachThreadInputCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].idAttach, self);
  EXPECT_EQ(calls[0].idAttachTo, other);
  EXPECT_TRUE(calls[0].fAttach);
  EXPECT_FALSE(calls[1].fAttach);
  CloseHandle(go);
  CloseHandle(ready);
}

// An ended thread may stay listed for a while: an ended main thread stays until the whole process ends. The
// peer's main thread ends; its other thread then finds it refused.
TEST(AttachThreadInput, AnEndedMainThreadStillListedIsRefusedPeer) {
  if (!getenv("VOCORA_ATTACH_PEER"))
    GTEST_SKIP() << "runs only as the peer of AnEndedThreadStillListedIsRefused";
  const DWORD main = GetCurrentThreadId();
  std::thread([main] {
    // Uses the id as a Linux task id, so GetCurrentThreadId must return the kernel's number.
    const std::string stat = "/proc/self/task/" + std::to_string(main) + "/stat";
    for (;;) {
      std::ifstream in(stat);
      std::string line;
      std::getline(in, line);
      // The name in parentheses may itself contain spaces or brackets, so the state letter is
      // looked for after the last one; Z marks an ended thread.
      const size_t name = line.rfind(')');
      if (name != std::string::npos && line.compare(name + 1, 2, " Z") == 0)
        break;
      sched_yield();
    }
    const DWORD self = GetCurrentThreadId();
    SetLastError(0);
    const bool refused = !AttachThreadInput(self, main, TRUE) && GetLastError() == DWORD(ERROR_INVALID_PARAMETER);
    // With the main thread gone, the exit status carries the verdict: 0 needs both the refusal and
    // an empty record.
    _exit(refused && win::TakeAttachThreadInputCalls().empty() ? 0 : 1);
  }).detach();
  // The main thread alone ends, at once: no unwinding through the test framework.
  syscall(SYS_exit, 0);
}

TEST(AttachThreadInput, AnEndedThreadStillListedIsRefused) {
  // Set just around the peer's run, so in an ordinary run the peer test skips itself.
  setenv("VOCORA_ATTACH_PEER", "1", 1);
  const int code = vocora::testing::RunOwnCase("AttachThreadInput.AnEndedMainThreadStillListedIsRefusedPeer");
  unsetenv("VOCORA_ATTACH_PEER");
  EXPECT_EQ(code, 0);
}

}  // namespace
