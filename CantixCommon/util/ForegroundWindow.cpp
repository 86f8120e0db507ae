#include <CantixCommon/ForegroundWindow.h>

#include <sys/stat.h>

#include <CantixCommon/FilePath.h>
#include <win/module.h>
#include <win/process.h>
#include <win/text.h>
#include <win/thread.h>

#include <string>

#include "util/GuardLog.h"

namespace melodex {

BOOL ShowAndSetForeWnd(HWND hwnd, int showCommand) {
  HWND fore = GetForegroundWindow();
  DWORD foreThread = fore ? GetWindowThreadProcessId(fore, nullptr) : 0;
  DWORD targetProcess = 0;
  DWORD targetThread = GetWindowThreadProcessId(hwnd, &targetProcess);
  // The system library that grants the foreground right, from the system folder; this platform has none to
  // load and does not guard its foreground, so the step passes when the library is absent.
  CString user32Path = GetSystemDllPath(L"user32.dll");
  if (HMODULE user32 = user32Path.IsEmpty() ? nullptr : LoadLibraryW(user32Path)) {
    typedef BOOL (*AllowFn)(DWORD);
    if (auto allow = reinterpret_cast<AllowFn>(GetProcAddress(user32, "AllowSetForegroundWindow")))
      allow(targetProcess);
    FreeLibrary(user32);
  }
  if (IsIconic(hwnd))
    ShowWindow(hwnd, SW_RESTORE);
  BOOL result;
  if (targetThread == foreThread) {
    result = SetForegroundWindow(hwnd);
    ShowWindow(hwnd, SW_SHOWNA);
  } else {
    // Another thread may take the foreground only while its input is attached to the foreground thread's.
    AttachThreadInput(foreThread, targetThread, TRUE);
    result = SetForegroundWindow(hwnd);
    ShowWindow(hwnd, SW_SHOWNA);
    AttachThreadInput(foreThread, targetThread, FALSE);
  }
  if (showCommand != SW_HIDE && showCommand != SW_SHOWNA && showCommand != SW_RESTORE)
    ShowWindow(hwnd, showCommand);
  return result;
}

namespace {
BOOL CALLBACK FindTopMost(HWND hwnd, LPARAM param) {
  auto* out = reinterpret_cast<HWND*>(param);
  if (out == nullptr) {
    VOCORA_GUARD_FAILED(L"pHwnd");
    return FALSE;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) &&
      (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_TOPMOST)) {
    *out = hwnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND GetProcessTopLevelHwnd() {
  HWND found = nullptr;
  EnumWindows(FindTopMost, reinterpret_cast<LPARAM>(&found));
  return found;
}

DWORD GetThreadID(HANDLE thread) {
  DWORD id = GetThreadId(thread);
  if (id == 0)
    return 0;
  // A thread of this process has its entry under /proc/self/task; another process's thread has none.
  std::string task = "/proc/self/task/" + std::to_string(id);
  struct stat st;
  return stat(task.c_str(), &st) == 0 ? id : 0;
}

}  // namespace melodex
