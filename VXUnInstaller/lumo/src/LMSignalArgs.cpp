/*
 * Packs a window message's four parameters into argument objects; the mouse variant also unpacks
 * the cursor position.
 */
#include "lumo/LMSignalArgs.h"

namespace lumo {

CLMSignalArgs::CLMSignalArgs(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    : m_hWnd(window), m_uMsg(message), m_wParam(wParam), m_lParam(lParam) {}

CLMMouseSignalArgs CLMMouseSignalArgs::FromMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CLMMouseSignalArgs a;
  a.m_hWnd = window;
  a.m_uMsg = message;
  a.m_wParam = wParam;
  a.m_lParam = lParam;
  // The casts to short keep the sign: 0xFFFF becomes -1, not 65535.
  a.m_nX = static_cast<short>(LOWORD(lParam));
  a.m_nY = static_cast<short>(HIWORD(lParam));
  return a;
}

}  // namespace lumo
