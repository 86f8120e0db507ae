/*
 * Checks bringing windows to the front, finding the process's top-level window and mapping a
 * thread handle to its id. The fixture registers one window class, makes windows on the test's
 * thread and destroys them after each test. The attach test adds a window owned by a worker thread
 * and reads the recorded AttachThreadInput calls to see when input queues were joined.
 */
#include <gtest/gtest.h>

#include <CantixCommon/ForegroundWindow.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/thread.h>

#include <thread>

namespace {

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

class Foreground : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered only once in a process, so the result is kept across tests;
    // after a failure the next test tries again.
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = L"ForegroundTest";
      registered = RegisterClassW(&wc) != 0;
    }
  }
  // Remembers the window for TearDown, which runs on this same thread, as DestroyWindow requires.
  HWND Make(DWORD ex, DWORD style) {
    HWND h = CreateWindowExW(ex, L"ForegroundTest", L"", WS_POPUP | style, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                             nullptr);
    windows.push_back(h);
    return h;
  }
  void TearDown() override {
    for (HWND h : windows)
      DestroyWindow(h);
  }
  std::vector<HWND> windows;
};

TEST_F(Foreground, HideCommandDoesNotHideAndAMinimisedWindowIsRestored) {
  HWND w = Make(0, 0);
  ShowWindow(w, SW_MINIMIZE);
  // The window is minimised and SW_HIDE is passed, yet the call must leave it visible, restored
  // and in front.
  EXPECT_TRUE(melodex::ShowAndSetForeWnd(w, SW_HIDE));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(GetForegroundWindow(), w);
}

TEST_F(Foreground, InputIsAttachedOnlyForAnotherThreadsWindow) {
  HWND mine = Make(0, WS_VISIBLE);
  ASSERT_TRUE(SetForegroundWindow(mine));
  // The result is dropped on purpose: this empties the record, so the next check sees only calls
  // made after it.
  win::TakeAttachThreadInputCalls();
  HWND other = Make(0, WS_VISIBLE);
  EXPECT_TRUE(melodex::ShowAndSetForeWnd(other, SW_SHOW));
  EXPECT_TRUE(win::TakeAttachThreadInputCalls().empty());

  // A window of a worker thread that keeps its loop running while the foreground moves to it.
  HWND theirs = nullptr;
  DWORD worker = 0;
  // Starts unset. The worker stores its window and thread id before setting it, so both can be
  // read here once the wait succeeds.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    theirs = CreateWindowExW(0, L"ForegroundTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                             nullptr, nullptr);
    worker = GetCurrentThreadId();
    SetEvent(ready);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and the loop ends on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
      DispatchMessageW(&msg);
    // Only the thread that made a window can destroy it, so this is done here and not in TearDown.
    DestroyWindow(theirs);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(SetForegroundWindow(mine));  // a new visible window may have taken the foreground
  EXPECT_TRUE(melodex::ShowAndSetForeWnd(theirs, SW_SHOW));
  EXPECT_EQ(GetForegroundWindow(), theirs);
  auto calls = win::TakeAttachThreadInputCalls();
  // One attach and one detach, both for the calling thread; without the second the two threads
  // would go on sharing input state.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].idAttach, GetCurrentThreadId());
  EXPECT_EQ(calls[0].idAttachTo, worker);
  EXPECT_TRUE(calls[0].fAttach);
  EXPECT_EQ(calls[1].idAttach, GetCurrentThreadId());
  EXPECT_FALSE(calls[1].fAttach);
  // Ends the worker's loop; the join must follow before the locals it captured by reference go
  // away.
  PostThreadMessageW(worker, WM_QUIT, 0, 0);
  t.join();
  CloseHandle(ready);
}

TEST_F(Foreground, TopLevelWindowMustBeVisibleAndTopMost) {
  EXPECT_EQ(melodex::GetProcessTopLevelHwnd(), nullptr);
  // Visible but not topmost, while the next window is topmost but hidden; neither is enough alone,
  // so the answer stays null until the second is shown.
  Make(0, WS_VISIBLE);
  HWND hidden = Make(WS_EX_TOPMOST, 0);
  EXPECT_EQ(melodex::GetProcessTopLevelHwnd(), nullptr);
  ShowWindow(hidden, SW_SHOWNA);
  EXPECT_EQ(melodex::GetProcessTopLevelHwnd(), hidden);
}

TEST(GetThreadID, OwnThreadsOnly) {
  HANDLE self = nullptr;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it; duplicating it
  // gives a real handle to this thread.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(melodex::GetThreadID(self), GetCurrentThreadId());
  CloseHandle(self);
  EXPECT_EQ(melodex::GetThreadID(nullptr), 0u);
  // A child's main thread belongs to another process.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A writable array, because CreateProcessW may change the command line in place.
  wchar_t cmd[] = L"sleep 5";
  ASSERT_TRUE(CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(melodex::GetThreadID(pi.hThread), 0u);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
