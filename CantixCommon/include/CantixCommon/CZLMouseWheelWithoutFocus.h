#pragma once
// Routes wheel and key messages to the registered window under the mouse even when another window has the
// focus. A message loop calls PreTranslateMessage for every message before dispatching it; true means handled.
// Used from one UI thread (the statics are not locked).
#include <win/types.h>
#include <win/window.h>

#include <map>

class CZLMouseWheelWithoutFocus {
 public:
  static bool RegisterWindow(HWND hwnd);
  static bool UnregisterWindow(HWND hwnd);
  static void SetEnable(BOOL enable);
  static bool PreTranslateMessage(const MSG* msg);

  static BOOL g_bEnable;
  static HWND g_hLastWnd;
  static std::map<HWND, int> g_mapProcMouseWheelWnds;

 protected:
  static void PreTranslateMouseMove(const MSG* msg);
  static void PreTranslateNcMouseMove(const MSG* msg);
  static void PreTranslateMouseLeave(const MSG* msg);
  static void PreTranslateNcMouseLeave(const MSG* msg) { PreTranslateMouseLeave(msg); }
  static bool PreTranslateMouseWheel(const MSG* msg);
};
