#pragma once
// Signal arguments: what a frame's window hands to the frame and its controls for one event, and what controls
// hand to their receivers. Each carries a copy of the window message; receivers report back through the
// handled / result / cancel fields. They live on the stack for the length of one call.
#include <win/gdi.h>
#include <win/window.h>

#include <string>

namespace lumo {

class CLMSignalArgs {
 public:
  CLMSignalArgs() = default;
  CLMSignalArgs(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual ~CLMSignalArgs() = default;
  HWND m_hWnd = nullptr;
  UINT m_uMsg = 0;
  WPARAM m_wParam = 0;
  LPARAM m_lParam = 0;
  DWORD m_dwTime = 0;
  POINT m_pt{0, 0};
};

class CLMMouseSignalArgs : public CLMSignalArgs {
 public:
  // Fills x, y (and message, wParam, lParam) from a mouse message.
  static CLMMouseSignalArgs FromMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  int m_nX = 0;
  int m_nY = 0;
  int m_nButton = 0;  // 1 left, 2 right
  int m_nWheelDelta = 0;
  POINT m_ptCursor{0, 0};  // screen
  RECT m_rcWindow{0, 0, 0, 0};  // screen
  DWORD m_dwUserData = 0;
};

class CLMSizeSignalArgs : public CLMSignalArgs {
 public:
  RECT m_rc{0, 0, 0, 0};
};

class CLMHitTestSignalArgs : public CLMSignalArgs {
 public:
  int m_nX = 0;
  int m_nY = 0;
  int m_nReserved1 = 0;
  int m_nReserved2 = 1;
};

class CLMPaintSignalArgs : public CLMSignalArgs {
 public:
  RECT m_rcClient{0, 0, 0, 0};
  RECT m_rcUpdate{0, 0, 0, 0};
  Gdiplus::Graphics* m_pGraphics = nullptr;
};

class CLMKeySignalArgs : public CLMSignalArgs {
 public:
  UINT m_nKey = 0;
  int m_nAlt = 0;
  int m_nCtrl = 0;
  int m_nShift = 0;
  LRESULT m_lResult = 0;
  BOOL m_bHandled = FALSE;  // set by a receiver of a control's key signal to stop the default processing
};

class CLMCloseSignalArgs : public CLMSignalArgs {
 public:
  BYTE m_bCancel = 0;
};

class CLMMinMaxInfoSignalArgs : public CLMSignalArgs {
 public:
  WPARAM m_wParamCopy = 0;
  MINMAXINFO* m_pInfo = nullptr;  // a copy of the message's record
  int m_nHandled = 0;
};

class CLMMovingSignalArgs : public CLMSignalArgs {
 public:
  RECT* m_pRect = nullptr;
};

class CLMExitSizeMoveSignalArgs : public CLMSignalArgs {};

class CLMSetCursorSignalArgs : public CLMSignalArgs {
 public:
  int m_nReserved = 0;
  int m_nHandled = 0;
};

class CLMTimerSignalArgs : public CLMSignalArgs {
 public:
  UINT_PTR m_nTimerId = 0;
};

class CLMSysCommandSignalArgs : public CLMSignalArgs {
 public:
  WPARAM m_nCommand = 0;
  LRESULT m_lResult = 0;
};

class CLMFocusSignalArgs : public CLMSignalArgs {
 public:
  HWND m_hOwn = nullptr;
  HWND m_hOther = nullptr;
};

class CLMWtsSessionChangeSignalArgs : public CLMSignalArgs {};

class CLMScrollSignalArgs : public CLMSignalArgs {
 public:
  HWND m_hScrollBar = nullptr;
  int m_nCode = 0;
  UINT m_nPos = 0;
  int m_nVertical = 0;
  BYTE m_bHandled = 0;
  LRESULT m_lResult = 0;
};

class CLMActiveSignalArgs : public CLMSignalArgs {
 public:
  int m_nInactive = 0;
  BYTE m_bResult = 0;
};

class CLMCaptureSignalArgs : public CLMSignalArgs {
 public:
  HWND m_hNewCapture = nullptr;
  BYTE m_bReserved = 0;
};

class CLMDockSignalArgs : public CLMSignalArgs {};

// ---- The controls' own ------------------------------------------------------------------------------------------
class CLMMouseWheelSignalArgs : public CLMSignalArgs {
 public:
  int m_nWheelDelta = 0;  // signed high word of wParam
  POINT m_point{0, 0};
};

class CLMContextMenuSignalArgs : public CLMSignalArgs {
 public:
  POINT m_ptScreen{0, 0};
  BOOL m_bHandled = FALSE;
};

class CLMComboSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = -1;
};

class CLMHotRectSelectSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = -1;
  int m_nHotRectId = -1;
};

class CLMEditSignalArgs : public CLMSignalArgs {};

struct LMHotRect {
  int nId = 0;
  RECT rc{0, 0, 0, 0};
};

class CLMListSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = -1;
  int m_nPrevSel = -1;
  int m_nHotRectId = -1;
  DWORD m_dwValue = 0;
};

class CLMAskListItemSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = -1;
  int m_nHotRectId = -1;
  BOOL m_bAllow = TRUE;  // a receiver clears it to refuse
};

class CLMDrawListItemSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = -1;
  RECT m_rcItem{0, 0, 0, 0};
  DWORD m_dwValue = 0;  // item state: 1 for the hot item
  int m_nHotRectCount = 0;
  LMHotRect* m_pHotRects = nullptr;
  BOOL m_bSelected = FALSE;
  Gdiplus::Graphics* m_pGraphics = nullptr;
};

class CLMMeasureListItemSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = -1;
  int m_nHeight = 0;
  int m_nWidth = 0;
};

class CLMMenuAddSignalArgs : public CLMSignalArgs {
 public:
  std::wstring m_strItems[5];
  int m_nCount = 0;
};

class CLMMenuSelectSignalArgs : public CLMSignalArgs {
 public:
  int m_nIndex = 0;
};

}  // namespace lumo
