/*
 * Starts the library in a fixed order, manual clock, dispatcher, then InitializeUI, with
 * function-local statics keeping that to once per process.
 */
#include "LumoTestSupport.h"

#include <testing/UiTestEnvironment.h>

namespace lumo::testing {

win::ManualClock& Clock() {
  static win::ManualClock& clock = win::InstallManualClock(1000);
  return clock;
}

void EnsureUI() {
  static bool started = [] {
    Clock();
    CreateAsyncDispatcher();
    InitializeUI();
    return true;
  }();
  (void)started;
}

int PumpPending() {
  int n = 0;
  MSG msg;
  // Looks before removing, so a WM_QUIT is seen but stays queued.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT)
      break;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

CLMLayout FixedLayout(int left, int top, int width, int height) {
  return CLMLayout::Fixed(left, top, width, height);
}

uint32_t SurfacePixel(HWND hwnd, int x, int y) {
  std::vector<BYTE> px;
  win::SurfaceInfo info;
  if (!win::ReadWindowSurface(hwnd, &px, &info) || x < 0 || y < 0 || x >= info.width || y >= info.height)
    return 0xDEADBEEF;
  // Pixels are four bytes, stored B, G, R, A. On a surface 100 wide, (2, 1) starts at byte (100 +
  // 2) * 4 = 408.
  const BYTE* p = &px[(size_t(y) * info.width + x) * 4];
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

void PaintNow(HWND hwnd) {
  UpdateWindow(hwnd);
  PumpPending();
}

}  // namespace lumo::testing
