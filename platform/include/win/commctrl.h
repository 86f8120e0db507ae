#pragma once
// Common controls: InitCommonControlsEx and the tooltip control ("tooltips_class32") with tracking tools, drawn
// with the layer's drawing (win/gdi.h) into its window's surface (win/surface.h).
//
// InitCommonControlsEx registers the classes of the groups asked for that this layer has: only the tooltip
// (ICC_BAR_CLASSES, ICC_TAB_CLASSES, ICC_WIN95_CLASSES). Until then a tooltip window cannot be created
// (ERROR_CANNOT_FIND_WND_CLASS). Groups without a class here are answered TRUE and register nothing.
//
// The tooltip control here is a tracking tip: a tool added with TTF_TRACK is shown by TTM_TRACKACTIVATE (TRUE)
// with its top-left corner at the TTM_TRACKPOSITION point (screen coordinates; TTF_ABSOLUTE or not) and stays
// until TTM_TRACKACTIVATE (FALSE): no pointer reaches this layer, so tools that wait for a hover never show. The
// text of a tool with LPSTR_TEXTCALLBACKW is asked for with WM_NOTIFY TTN_GETDISPINFOW, sent to the tool's hwnd,
// every time the tip is activated or updated (TTM_UPDATE); the answer may fill szText (80 characters with the
// terminator) or point lpszText elsewhere. The tip sizes itself to its text (one line, the system's status
// font); its window text is the text it shows; a tool with an empty text shows nothing.
//
// Threads: like every window, the control runs on the thread that created it; messages come through
// SendMessageW.
#include <win/window.h>

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
#define ICC_WIN95_CLASSES 0x000000FF

// FALSE with ERROR_INVALID_PARAMETER for a null block or a wrong dwSize.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// ---- Notifications -------------------------------------------------------------------------------------------
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

// ---- Tooltip -------------------------------------------------------------------------------------------------
#define TOOLTIPS_CLASSW L"tooltips_class32"

#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02

#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
#define TTF_DI_SETITEM 0x8000

#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1)))

typedef struct tagTTTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;     // the window that has the tool and gets its TTN_GETDISPINFOW
  UINT_PTR uId;  // the tool's id (its HWND with TTF_IDISHWND)
  RECT rect;
  HINSTANCE hinst;
  LPWSTR lpszText;  // the text, or LPSTR_TEXTCALLBACKW
  LPARAM lParam;
  void* lpReserved;
} TTTOOLINFOW, *LPTTTOOLINFOW;

// wParam TRUE/FALSE, lParam the TTTOOLINFOW naming the tool (hwnd and uId): TRUE when the tool exists.
#define TTM_TRACKACTIVATE (WM_USER + 17)
// lParam MAKELPARAM(x, y), screen coordinates.
#define TTM_TRACKPOSITION (WM_USER + 18)
// Asks the active tool's text again, resizes and repaints.
#define TTM_UPDATE (WM_USER + 29)
// lParam the TTTOOLINFOW (cbSize at least up to lParam); a tool with the same hwnd and uId is replaced.
#define TTM_ADDTOOLW (WM_USER + 50)

#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOW (TTN_FIRST - 10)

typedef struct tagNMTTDISPINFOW {
  NMHDR hdr;  // hwndFrom the tooltip, idFrom the tool's uId
  LPWSTR lpszText;
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
} NMTTDISPINFOW, *LPNMTTDISPINFOW;
