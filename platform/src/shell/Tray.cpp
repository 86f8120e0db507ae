// Shell_NotifyIconW on the in-process backend: the icon list, guarded because a desktop side may read it from
// another thread.
#include <win/tray.h>

#include <algorithm>
#include <mutex>

namespace {

// Keeps the tray icons of this process in one list, where window and id together identify an icon.
// Shell_NotifyIconW changes the list, GetTrayIcons hands out a copy for display, and ClickTrayIcon
// sends a mouse event back to the window that added the icon. The lock guards the list, so Icons
// and Find must be called with it held.
std::mutex g_lock;
// The list is never destroyed, so threads still running while the process exits can use it.
std::vector<win::TrayIcon>& Icons() {
  static auto* icons = new std::vector<win::TrayIcon>;
  return *icons;
}

std::vector<win::TrayIcon>::iterator Find(HWND hwnd, UINT id) {
  return std::find_if(Icons().begin(), Icons().end(),
                      [&](const win::TrayIcon& i) { return i.hwnd == hwnd && i.id == id; });
}

// Fixed-size fields of the record may lack their terminator.
template <size_t N>
std::wstring Field(const WCHAR (&text)[N]) {
  return std::wstring(text, std::find(text, text + N, L'\0'));
}

// Only fields named in uFlags are copied, so NIM_MODIFY leaves the others as they were. The hidden
// state also needs its bit in dwStateMask.
void Apply(win::TrayIcon& icon, const NOTIFYICONDATAW& d) {
  if (d.uFlags & NIF_MESSAGE)
    icon.callbackMessage = d.uCallbackMessage;
  if (d.uFlags & NIF_ICON)
    icon.icon = d.hIcon;
  if (d.uFlags & NIF_TIP)
    icon.tip = Field(d.szTip);
  if ((d.uFlags & NIF_STATE) && (d.dwStateMask & NIS_HIDDEN))
    icon.hidden = (d.dwState & NIS_HIDDEN) != 0;
  if (d.uFlags & NIF_INFO) {
    icon.info = Field(d.szInfo);
    icon.infoTitle = Field(d.szInfoTitle);
    icon.infoFlags = d.dwInfoFlags;
  }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Find(lpData->hWnd, lpData->uID);
  switch (dwMessage) {
    case NIM_ADD: {
      // A second add for the same window and id fails and leaves the existing icon unchanged.
      if (it != Icons().end() || !IsWindow(lpData->hWnd))
        return FALSE;
      win::TrayIcon icon;
      icon.hwnd = lpData->hWnd;
      icon.id = lpData->uID;
      Apply(icon, *lpData);
      Icons().push_back(std::move(icon));
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == Icons().end())
        return FALSE;
      Apply(*it, *lpData);
      return TRUE;
    case NIM_DELETE:
      if (it == Icons().end())
        return FALSE;
      Icons().erase(it);
      return TRUE;
    case NIM_SETFOCUS:
    case NIM_SETVERSION:
      // These two change nothing here; they only report whether the icon exists.
      return it != Icons().end();
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

namespace win {

std::vector<TrayIcon> GetTrayIcons() {
  std::lock_guard<std::mutex> hold(g_lock);
  return Icons();
}

BOOL ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  UINT callback = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Find(hwnd, id);
    if (it == Icons().end() || !it->callbackMessage)
      return FALSE;
    // The number is copied so that the message is posted without the lock, which is not recursive.
    // An icon without a callback message has nothing to receive, so the click fails above.
    callback = it->callbackMessage;
  }
  return PostMessageW(hwnd, callback, id, mouseMessage);
}

}  // namespace win
