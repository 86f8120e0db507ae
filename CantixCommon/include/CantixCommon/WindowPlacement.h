#pragma once
// Window placement that keeps windows on a visible monitor, and a style modifier. Run on the thread that owns
// the windows; no shared state.
#include <win/types.h>
#include <win/window.h>

#define SSWP_ALWAYS 0x01
#define SSWP_BOTTOM 0x02
#define SSWP_RIGHT 0x04
#define SSWP_LEFT 0x08
#define SSWP_TOP 0x10
#define SSWP_ALLWORKAREA 0x20

namespace melodex {

// SetWindowPos with a log line; a null window gives true without moving anything.
bool MusicSetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, const wchar_t* reason);
// Moves the window to `wanted` unless its title strip would be off the work areas (then `def`); SSWP_ALLWORKAREA
// pushes it inside its monitor's work area. `offScreen` becomes 1 when `wanted` lies on no monitor.
bool SetSafeWindowPos(UINT options, HWND hwnd, const RECT& wanted, const RECT& def, UINT swpFlags,
                      int* offScreen = nullptr);
// As above; a rectangle that needs moving is tried beside `nearWnd` (bottom, right, left, top as the options
// allow) before `def` is taken.
bool SetSafeWindowPos(UINT options, HWND hwnd, const RECT& wanted, const RECT& def, HWND nearWnd, UINT swpFlags);
bool CenterMonitorWindow(HWND hwnd, HWND playerWnd);
bool GetMonitorInfoByHwnd(HWND hwnd, MONITORINFO* info);
void MoveWindowCloseToWindow(HWND hwnd, HWND other, UINT flags);
void GetMonitorFromWindowLeftTopPoint(HWND hwnd, int& x, int& y);
void GetMonitorFromWindowLeftTopPointWhenCenter(HWND hwnd, HWND centred, int& x, int& y);
void GetMonitorFromWindowLeftTopPoints(HWND hwnd, int& left, int& right, int& top, int& bottom);
bool ModifyWindowStyle(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags);

}  // namespace melodex

// Exported for the UI control layer; finds no cookies and leaves its arguments as they are.
extern "C" void GetAllCachedCookie(void* urls, void* names, void* values, int* count);
