/*
 * Creates a hidden window for an object and routes the window's messages to that object's
 * HandleMessage. Create registers the window class, makes the window and only then ties it to the
 * object through the user data and the window procedure. WindowProc finds the object there and
 * passes on to DefWindowProcW whatever is not handled. The object owns the window, and m_hWnd goes
 * back to null when either side ends it.
 */
#include <protocol/CHiddenNotifyWindow.h>

#include <mutex>

namespace {

const wchar_t kClassName[] = L"CantixHiddenNotifyWindow";

bool RegisterOnce() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = kClassName;
    WNDCLASSEXW existing{};
    // A class already registered counts as success, because registering the same name again would
    // fail.
    registered = GetClassInfoExW(nullptr, kClassName, &existing) || RegisterClassExW(&wc);
  });
  return registered;
}

}  // namespace

CHiddenNotifyWindow::~CHiddenNotifyWindow() {
  DestroyWindow();
}

HWND CHiddenNotifyWindow::Create(HWND parent, DWORD style) {
  if (IsWindow())
    return m_hWnd;
  if (!RegisterOnce())
    return nullptr;
  // The platform's desktop window takes no children: such a window is a message-only window, which is what a hidden
  // window that only receives messages is.
  HWND hWnd = nullptr;
  if (parent && parent != GetDesktopWindow())
    hWnd = CreateWindowExW(0, kClassName, L"", style, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
  // Also reached when creation under the given parent failed.
  if (!hWnd)
    hWnd = CreateWindowExW(0, kClassName, L"", style & ~(WS_CHILD | WS_VISIBLE), 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
  if (!hWnd)
    return nullptr;
  m_hWnd = hWnd;
  // The pointer goes in before the procedure that reads it. Creation messages have already gone to
  // DefWindowProcW, so HandleMessage never sees them.
  SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CHiddenNotifyWindow::WindowProc));
  // What the creation message does for such a window.
  const LONG_PTR exStyle = GetWindowLongPtrW(hWnd, GWL_EXSTYLE);
  if (!(exStyle & WS_EX_TOOLWINDOW))
    SetWindowLongPtrW(hWnd, GWL_EXSTYLE, exStyle | WS_EX_TOOLWINDOW);
  SetWindowPos(hWnd, GetDesktopWindow(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return hWnd;
}

BOOL CHiddenNotifyWindow::DestroyWindow() {
  if (!m_hWnd)
    return FALSE;
  // A copy is needed because WM_NCDESTROY clears m_hWnd while ::DestroyWindow is still running.
  HWND hWnd = m_hWnd;
  const BOOL destroyed = ::IsWindow(hWnd) ? ::DestroyWindow(hWnd) : FALSE;
  m_hWnd = nullptr;
  return destroyed;
}

LRESULT CALLBACK CHiddenNotifyWindow::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CHiddenNotifyWindow*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  if (self) {
    BOOL handled = TRUE;
    LRESULT result = self->HandleMessage(msg, wParam, lParam, handled);
    if (msg == WM_NCDESTROY) {
      SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
    }
    if (handled)
      return result;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}
