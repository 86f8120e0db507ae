#pragma once
// A hidden window that receives the results of requests (the window the song download manager and the CDN keeper
// are, in place of the window framework's implementation class). Create makes it as a child of a parent with a
// style (a child of the desktop window, which the platform does not have as a real window, is a message-only
// window); on creation it gives itself the tool-window style and goes behind the desktop window without moving or
// sizing. Messages go to the derived class's HandleMessage; what it does not handle goes
// to the default procedure. Made, used and destroyed on one thread (the UI thread).
#include <win/types.h>
#include <win/window.h>

class CHiddenNotifyWindow {
 public:
  CHiddenNotifyWindow() = default;
  CHiddenNotifyWindow(const CHiddenNotifyWindow&) = delete;
  CHiddenNotifyWindow& operator=(const CHiddenNotifyWindow&) = delete;
  virtual ~CHiddenNotifyWindow();

  // The window; null when it could not be made.
  HWND Create(HWND parent, DWORD style);
  BOOL DestroyWindow();
  BOOL IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

  HWND m_hWnd = nullptr;

 protected:
  // Sets `handled` to FALSE to pass the message on.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) = 0;

 private:
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
};
