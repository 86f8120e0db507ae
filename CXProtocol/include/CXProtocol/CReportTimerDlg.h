#pragma once
// The report thread's hidden window: its timer 1 flushes the behaviour report. One object per process, made on
// first use; its window is created once, on the report thread, and destroyed when that thread's loop ends.
#include <win/window.h>

class CReportTimerDlg {
 public:
  static const UINT_PTR kFlushTimer = 1;
  static const UINT kDefaultInterval = 300000;

  static CReportTimerDlg* Instance();
  CReportTimerDlg() = default;
  CReportTimerDlg(const CReportTimerDlg&) = delete;
  CReportTimerDlg& operator=(const CReportTimerDlg&) = delete;
  virtual ~CReportTimerDlg() = default;

  // Creates the window and its timer unless that was done before in the process. False when the window could
  // not be made (the thread then runs without the periodic flush).
  bool CreateTimerWindow();
  // Kills the timer and destroys the window.
  void DestroyTimerWindow();
  HWND Handle() const { return m_hWnd; }

  // The flush period; takes effect when the window is created. Tests shorten it.
  static void SetInterval(UINT ms);

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND m_hWnd = nullptr;
  bool m_created = false;
};
