// The system move loop of DefWindowProcW (a press on HTCAPTION): the window follows the pointer until the
// button is released; Escape puts it back. It reads the pointer from the messages' screen points, so it works
// on posted mouse messages (headless) as on the presenter's.
#include "window/WindowInternal.h"

namespace win::detail {

void RunSystemMoveLoop(HWND hWnd, POINT start) {
  RECT origin;
  if (!GetWindowRect(hWnd, &origin))
    return;
  const int w = origin.right - origin.left, h = origin.bottom - origin.top;
  SetCapture(hWnd);
  SendMessageW(hWnd, WM_ENTERSIZEMOVE, 0, 0);
  auto moveTo = [&](POINT pt) {
    RECT proposed{origin.left + pt.x - start.x, origin.top + pt.y - start.y, 0, 0};
    proposed.right = proposed.left + w;
    proposed.bottom = proposed.top + h;
    SendMessageW(hWnd, WM_MOVING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&proposed));
    SetWindowPos(hWnd, nullptr, proposed.left, proposed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  MSG m;
  bool quit = false;
  while (IsWindow(hWnd) && GetCapture() == hWnd) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      quit = r == 0;
      break;
    }
    if (m.message == WM_MOUSEMOVE) {
      moveTo(m.pt);
      continue;
    }
    if (m.message == WM_LBUTTONUP) {
      moveTo(m.pt);
      break;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      SetWindowPos(hWnd, nullptr, origin.left, origin.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (GetCapture() == hWnd)
    ReleaseCapture();
  if (IsWindow(hWnd))
    SendMessageW(hWnd, WM_EXITSIZEMOVE, 0, 0);
  if (quit)
    PostQuitMessage(static_cast<int>(m.wParam));
}

}  // namespace win::detail
