#pragma once
// A system tooltip that follows a point: the volume tips of the volume bars show their number in it. Made of a
// hidden window "TipWindow" (owned by the desktop, it owns the tooltip and answers its text requests) and a
// common-controls tooltip with one tracking tool. While auto-hide is on, every show (re)starts a 3000 ms timer of
// the hidden window that hides the tip. Both windows go with the object. UI thread only.
#include <win/commctrl.h>
#include <win/cstring.h>

class CToolTip {
 public:
  static constexpr UINT_PTR kHideTimer = 1;
  static constexpr UINT kHideDelay = 3000;

  CToolTip();
  // The hidden window's messages: the text request of the tool and the hide timer. TRUE when handled.
  virtual BOOL ProcessWindowMessage(HWND hWnd,
                                    UINT uMsg,
                                    WPARAM wParam,
                                    LPARAM lParam,
                                    LRESULT& lResult,
                                    DWORD dwMsgMapID = 0);
  virtual ~CToolTip();
  virtual WNDPROC GetWindowProc();
  virtual void OnFinalMessage(HWND) {}

  CToolTip(const CToolTip&) = delete;
  CToolTip& operator=(const CToolTip&) = delete;

  // Makes the hidden window (once) and a new tooltip with its tool (an earlier tooltip is destroyed); FALSE when
  // any step fails.
  BOOL Create();
  // Starts tracking when not shown; with auto-hide on, (re)starts the hide timer.
  void Show();
  // Stops tracking when shown.
  void Hide();
  // Shows `text` with the tip's top-left at (x, y), y kept at most the bottom margin (25) above the bottom of the
  // work area of the monitor nearest (x, y); the tip is made top-most. Asks the tooltip again only when the
  // text or the point changed.
  void UpdateText(const CString& text, int x, int y);
  // On: the hide timer is started again (3000 ms); off: it is killed.
  void SetAutoHide(BOOL autoHide);

  BOOL IsShown() const { return m_bShow; }
  BOOL IsAutoHide() const { return m_bAutoHide; }
  const CString& GetText() const { return m_strText; }
  HWND GetTipWindow() const { return m_hWnd; }
  HWND GetToolTipWindow() const { return m_hToolTip; }
  int GetBottomMargin() const { return m_nBottomMargin; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  TTTOOLINFOW ToolInfo() const;

  HWND m_hWnd = nullptr;
  HWND m_hToolTip = nullptr;
  CString m_strText;
  int m_nLastX = -1;
  int m_nLastY = -1;
  BOOL m_bAutoHide = TRUE;
  BOOL m_bShow = FALSE;
  int m_nBottomMargin = 18;
};
