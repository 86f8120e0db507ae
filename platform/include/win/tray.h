#pragma once
// The notification area (Shell_NotifyIconW). Icons are kept by an in-process backend: one list per process, keyed
// by (window, id), that the desktop side reads and clicks through the functions of namespace win below. No
// desktop shows them yet; a click reaches the icon's window as on Windows: its callback message, posted, with the
// icon id in wParam and the mouse message in lParam.
#include <win/types.h>
#include <win/window.h>

#include <string>
#include <vector>

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u
#define NIM_SETFOCUS 0x00000003u
#define NIM_SETVERSION 0x00000004u

#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u
#define NIF_STATE 0x00000008u
#define NIF_INFO 0x00000010u

#define NIIF_NONE 0x00000000u
#define NIIF_INFO 0x00000001u
#define NIIF_WARNING 0x00000002u
#define NIIF_ERROR 0x00000003u

#define NIS_HIDDEN 0x00000001u

typedef struct _NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

// NIM_ADD: a new icon of a live window (FALSE when the window is none or the icon exists); NIM_MODIFY: the
// members the flags name (FALSE for an unknown icon); NIM_DELETE: removes it (FALSE for an unknown icon);
// NIM_SETFOCUS and NIM_SETVERSION: TRUE for a known icon. A null record is refused.
BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

namespace win {

struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  bool hidden = false;
  std::wstring tip;
  // The last balloon (NIF_INFO): text, title and flags.
  std::wstring info, infoTitle;
  DWORD infoFlags = 0;
};

// The icons of this process, in the order they were added.
std::vector<TrayIcon> GetTrayIcons();
// A click (or any mouse message) on an icon as the desktop reports it: posts the icon's callback message to its
// window. FALSE when there is no such icon or it has no callback message.
BOOL ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage);

}  // namespace win
