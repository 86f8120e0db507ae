#pragma once
// What the presenter's desktop tests share: the display of the process (testing/Desktop.h), a window class that
// records what its procedure gets, pumping until a condition holds (bounded by a wait on the queue, never a
// sleep), and the test's own looks at the X side of a window.
// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
// clang-format on
#include <win/clock.h>
#include <win/present.h>
#include <win/surface.h>
#include <win/window.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/Desktop.h"

namespace desktoptest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  POINT pt;  // the queued message's point (-1, -1 for a sent message)
};

// Messages the recording windows got (their procedure; the queue's MSG.pt with it).
std::vector<Seen>& Log();
// A top-level window of the recording class; shown when `show`.
HWND MakeWindow(DWORD ex, DWORD style, RECT r, const wchar_t* title = L"", HWND owner = nullptr, bool show = true);
// Runs the calling thread's messages until `done` holds or `ms` passed; whether it held.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
// The recorded messages of a kind.
std::vector<Seen> Messages(UINT msg, HWND hwnd = nullptr);

// Fills a surface-shaped picture: a gradient with stripes, so misplaced rows or columns show.
std::vector<BYTE> Pattern(int w, int h, int seed);
// Puts `pixels` (w x h, premultiplied) into the window's surface and waits until the presenter has shown it.
void Paint(HWND hwnd, const std::vector<BYTE>& pixels, int w, int h, const RECT* dirty = nullptr, DWORD flags = 0);

// The test's own connection to the display.
Display* X();
// The X window's position on the root and its size.
RECT XRect(Window w);
// A property of the X window as longs (format 32) or bytes; empty when absent.
std::vector<long> XLongs(Window w, const char* name);
std::string XBytes(Window w, const char* name);

// Fraction of pixels whose channels differ by more than 1 % (3 of 255) between the screen and the surface.
double Mismatch(const std::vector<uint32_t>& screen, const std::vector<BYTE>& surface);

vocora::testing::Desktop& Screen();

}  // namespace desktoptest
