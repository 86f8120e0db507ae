#pragma once
// What the lumo tests share: the library started once per process (dispatcher, then InitializeUI), the
// thread's queue pumped until empty, frames made at a rectangle, and pixels read from a window's surface.
#include <gtest/gtest.h>
#include <win/clock.h>
#include <win/surface.h>
#include <win/window.h>

#include <cstdint>
#include <vector>

#include "lumo/LMFrame.h"
#include "lumo/LMUI.h"

namespace lumo::testing {

// Starts the library on this thread (once), under the manual clock that every timer of the tests follows.
void EnsureUI();
win::ManualClock& Clock();

// Dispatches every queued message of this thread (WM_QUIT is left alone); answers how many it dispatched.
int PumpPending();

CLMLayout FixedLayout(int left, int top, int width, int height);

// A frame whose window is created at the rectangle, hidden.
template <class F = CLMFrame>
F* MakeFrame(int left, int top, int width, int height) {
  EnsureUI();
  auto* f = new F();
  f->SetLayout(FixedLayout(left, top, width, height), 0);
  f->Data()->layout = FixedLayout(left, top, width, height);
  f->Create(nullptr, L"test");
  return f;
}

// ARGB of the surface pixel (un-premultiplied for opaque pixels, which is all the tests read).
uint32_t SurfacePixel(HWND hwnd, int x, int y);

// Paints the window now (WM_PAINT through the queue).
void PaintNow(HWND hwnd);

}  // namespace lumo::testing
