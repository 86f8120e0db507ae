#pragma once
// Window surfaces: the pixels each top-level window shows. Nothing reaches a screen in this layer: whoever
// paints a window (its WM_PAINT, the UI engine) hands the result here, a presenter shows it when a display is
// there, and tests read it. One surface per window, made by the first update and dropped with the window.
//
// Pixels: ARGB32 premultiplied (B G R A bytes in memory), top-down rows, the window's size in device pixels.
// A surface with per-pixel alpha is shown blended over what lies behind it (a layered window); without, it is
// opaque. The whole-window opacity multiplies either. Every update raises the serial, so a reader can tell
// whether anything changed since it last looked.
//
// Threads: any thread; updates and reads of one surface are serialised.
#include <win/types.h>

#include <cstdint>
#include <vector>

namespace win {

#define SURFACE_PER_PIXEL_ALPHA 0x0001

struct SurfaceInfo {
  int width = 0;
  int height = 0;
  DWORD flags = 0;     // SURFACE_*
  BYTE opacity = 255;  // whole-window opacity
  uint64_t serial = 0;
};

// Copies `dirty` (null: everything) of `bits` (width x height pixels, `stride` bytes a row) into the window's
// surface. A size other than the surface's resizes it and copies everything. FALSE for a window that is none or
// a bad size (1 to 16384 a side).
bool UpdateWindowSurface(HWND hwnd, const BYTE* bits, int width, int height, int stride, const RECT* dirty,
                         DWORD flags);
// Whole-window opacity (255: opaque), kept with the surface.
bool SetWindowSurfaceOpacity(HWND hwnd, BYTE opacity);
// The surface's state; FALSE when the window has none yet.
bool GetWindowSurfaceInfo(HWND hwnd, SurfaceInfo* info);
// A copy of the pixels (stride = width * 4) and the state; FALSE when the window has no surface.
bool ReadWindowSurface(HWND hwnd, std::vector<BYTE>* pixels, SurfaceInfo* info);

}  // namespace win
