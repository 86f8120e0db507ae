#pragma once
// Bringing a window to the front, the process's visible top-most window and thread-handle look-up.
#include <win/types.h>
#include <win/window.h>

namespace melodex {

// The result of making the window the foreground window; a minimised window is restored first.
BOOL ShowAndSetForeWnd(HWND hwnd, int showCommand);
// The first visible top-most window of this process in top-level order; null when there is none.
HWND GetProcessTopLevelHwnd();
// The id of this process's thread behind the handle; 0 when it is none of them.
DWORD GetThreadID(HANDLE thread);

}  // namespace melodex
