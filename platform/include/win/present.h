#pragma once
// Showing windows on a desktop. Every shown top-level window paints a surface (win/surface.h); when an X display
// is there a presenter shows those surfaces on it, one X window per shown top-level window, and feeds the
// display's input back as window messages posted to the window's thread. Without a display nothing is shown and
// nothing fails: surfaces are only read by whoever asks (tests).
//
// Switching on: the presenter starts by itself with the first top-level window a process creates, when
// $DISPLAY is set and $VOCORA_DISPLAY is not "headless" (every test except the `desktop` ones sets that).
// $VOCORA_DISPLAY=x11 asks for it outright (a display that cannot be opened is then logged as an error).
// At start the virtual screen (win::SetVirtualScreen) becomes the X screen, with the work area the window
// manager announces. $VOCORA_X11_SHM=0 sends pixels with plain XPutImage instead of shared memory. While the file
// $VOCORA_X11_FREEZE_FILE names exists, no pixels are sent (a hung presenter, for tests of screen watchers).
//
// What the X side shows follows the window's state: layered windows (WS_EX_LAYERED) get a 32-bit ARGB visual
// (per-pixel alpha under a compositor), pop-up tool windows (menus, tips, bubbles) are override-redirect, the
// owner becomes WM_TRANSIENT_FOR, top-most _NET_WM_STATE_ABOVE, the surface's opacity _NET_WM_WINDOW_OPACITY,
// the title _NET_WM_NAME (UTF-8); only damaged rectangles of a surface are sent.
//
// Threads: one presenter thread owns the X connection; every function here may be called from any thread.
#include <win/types.h>

namespace win {

// Starts the presenter now if the environment asks for one (see above); true when one runs.
bool StartPresenter();
// True while a presenter shows windows on a display.
bool PresenterRunning();
// Waits until everything noted before the call (window changes, surface updates) has reached the display server
// and every input event the server sent meanwhile has been posted as a window message. False when no presenter
// runs or it did not finish within `ms`.
bool SyncPresenter(DWORD ms = 5000);
// The X window that shows `hwnd` (0 while none does), a window of another process of ours too. For tests and
// tools that drive the display, and for windows placed in another process's window.
unsigned long PresentedXWindow(HWND hwnd);
// Whether windows that get pixels from now on send them through shared memory (the default where the server
// offers it; $VOCORA_X11_SHM=0 makes the default off) or with plain XPutImage. For benchmarks and servers that
// cannot reach our memory.
void SetPresenterSharedMemory(bool on);
// The window's icon: ARGB32 premultiplied pixels (B G R A bytes, top-down, stride = width * 4), copied; null
// bits remove it. Shown as _NET_WM_ICON. FALSE for a window that is none or a bad size (1 to 256 a side).
BOOL SetWindowIcon(HWND hwnd, const BYTE* bits, int width, int height);

}  // namespace win
