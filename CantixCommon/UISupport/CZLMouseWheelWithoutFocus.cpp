/*
 * Sends wheel and key messages to the registered window under the mouse, even when another window
 * has the focus. Messages enter through PreTranslateMessage: moves record the window in
 * g_hLastWnd, a leave message clears it, and wheel or key messages are sent there. The state is
 * static and has no lock, so the calls belong on one thread.
 */
#include <CantixCommon/CZLMouseWheelWithoutFocus.h>

BOOL CZLMouseWheelWithoutFocus::g_bEnable = 1;
HWND CZLMouseWheelWithoutFocus::g_hLastWnd = nullptr;
std::map<HWND, int> CZLMouseWheelWithoutFocus::g_mapProcMouseWheelWnds;

bool CZLMouseWheelWithoutFocus::RegisterWindow(HWND hwnd) {
  g_mapProcMouseWheelWnds.emplace(hwnd, 0);
  return true;
}

bool CZLMouseWheelWithoutFocus::UnregisterWindow(HWND hwnd) {
  g_mapProcMouseWheelWnds.erase(hwnd);
  if (g_hLastWnd == hwnd)
    g_hLastWnd = nullptr;  // a removed window gets nothing routed to it any more
  return true;
}

void CZLMouseWheelWithoutFocus::SetEnable(BOOL enable) {
  g_bEnable = enable;
}

namespace {
void TrackLeave(HWND hwnd, bool nonClient) {
  TRACKMOUSEEVENT tme{};
  tme.cbSize = sizeof tme;
  // Windows posts a leave message only on request, and each request serves once. The non-client
  // flag asks for WM_NCMOUSELEAVE instead of WM_MOUSELEAVE.
  tme.dwFlags = TME_LEAVE | (nonClient ? TME_NONCLIENT : 0);
  tme.hwndTrack = hwnd;
  tme.dwHoverTime = HOVER_DEFAULT;
  TrackMouseEvent(&tme);
}
}  // namespace

void CZLMouseWheelWithoutFocus::PreTranslateMouseMove(const MSG* msg) {
  if (g_mapProcMouseWheelWnds.count(msg->hwnd) == 0)
    return;
  // Leave tracking is requested when the mouse enters a new window, not on each move inside it.
  if (msg->hwnd != g_hLastWnd)
    TrackLeave(msg->hwnd, false);
  g_hLastWnd = msg->hwnd;
}

void CZLMouseWheelWithoutFocus::PreTranslateNcMouseMove(const MSG* msg) {
  if (g_mapProcMouseWheelWnds.count(msg->hwnd) == 0)
    return;
  if (msg->hwnd != g_hLastWnd)
    TrackLeave(msg->hwnd, true);
  g_hLastWnd = msg->hwnd;
}

void CZLMouseWheelWithoutFocus::PreTranslateMouseLeave(const MSG*) {
  g_hLastWnd = nullptr;
}

bool CZLMouseWheelWithoutFocus::PreTranslateMouseWheel(const MSG* msg) {
  // A message already addressed to the hovered window takes its normal way.
  if (g_hLastWnd == nullptr || g_hLastWnd == msg->hwnd)
    return false;
  SendMessageW(g_hLastWnd, msg->message, msg->wParam, msg->lParam);
  // True tells the caller that the message was delivered, so it should not be dispatched again.
  return true;
}

bool CZLMouseWheelWithoutFocus::PreTranslateMessage(const MSG* msg) {
  if (!g_bEnable || msg == nullptr)
    return false;
  switch (msg->message) {
    case WM_MOUSEMOVE:
      PreTranslateMouseMove(msg);
      return false;
    case WM_NCMOUSEMOVE:
      PreTranslateNcMouseMove(msg);
      return false;
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
      PreTranslateMouseLeave(msg);
      return false;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_MOUSEWHEEL:
      return PreTranslateMouseWheel(msg);
    default:
      return false;
  }
}
