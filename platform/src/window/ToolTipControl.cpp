// The tooltip control of win/commctrl.h and InitCommonControlsEx, which registers its class.
#include <win/commctrl.h>
#include <win/gdi.h>
#include <win/surface.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Inside the one-pixel border: room around the text.
constexpr int kPadX = 4;
constexpr int kPadY = 2;
constexpr COLORREF kBackground = RGB(255, 255, 225);
constexpr COLORREF kBorder = RGB(118, 118, 118);
constexpr COLORREF kText = RGB(0, 0, 0);

// A tool is identified by hwnd and id together; text is used only while callback is false.
struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  bool callback = false;
  std::wstring text;
  LPARAM lParam = 0;
};

// One per tooltip window, owned through the window's extra bytes. The active index stays valid
// because tools are appended or replaced in place, never removed.
struct Tip {
  std::vector<Tool> tools;
  int active = -1;  // the tracked tool
  POINT at{0, 0};
  std::wstring shown;
  HFONT font = nullptr;
};

// Gives null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it, so
// message handlers test for it.
Tip* TipOf(HWND hwnd) {
  return reinterpret_cast<Tip*>(GetWindowLongPtrW(hwnd, 0));
}

int FindTool(const Tip& tip, const TTTOOLINFOW* info) {
  if (!info)
    return -1;
  for (size_t i = 0; i < tip.tools.size(); ++i)
    if (tip.tools[i].hwnd == info->hwnd && tip.tools[i].id == info->uId)
      return int(i);
  return -1;
}

// The tool's text now: asked of its window when it is a callback.
std::wstring TextOf(HWND self, Tool& tool) {
  if (!tool.callback)
    return tool.text;
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = self;
  info.hdr.idFrom = tool.id;
  info.hdr.code = TTN_GETDISPINFOW;
  // The owner may fill szText or point lpszText at its own string; starting at szText lets the
  // code below tell which it did.
  info.lpszText = info.szText;
  info.uFlags = tool.flags;
  info.lParam = tool.lParam;
  SendMessageW(tool.hwnd, WM_NOTIFY, WPARAM(tool.id), reinterpret_cast<LPARAM>(&info));
  // szText is read with a bound in case it comes back without a terminator. LPSTR_TEXTCALLBACKW is
  // a marker value rather than a string, so it must not be dereferenced and gives empty text.
  std::wstring text;
  if (info.lpszText == info.szText)
    text.assign(info.szText, wcsnlen(info.szText, sizeof(info.szText) / sizeof(info.szText[0])));
  else if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKW)
    text = info.lpszText;
  // With this flag the owner's answer is kept, and later calls return it without sending another
  // notification.
  if (info.uFlags & TTF_DI_SETITEM) {
    tool.callback = false;
    tool.text = text;
  }
  return text;
}

// Measures in a memory DC with the same font Paint uses, so the window size matches the drawn
// text. The old font is selected back before the DC goes, leaving tip.font free for later use.
SIZE TextSize(const Tip& tip, const std::wstring& text) {
  SIZE size{0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, tip.font);
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  return size;
}

// Shows the tracked tool's current text at the track point, or hides the tip when nothing is to be shown.
void Refresh(HWND self, Tip& tip) {
  std::wstring text;
  if (tip.active >= 0)
    text = TextOf(self, tip.tools[size_t(tip.active)]);
  // Empty text hides the window but leaves active set, so a later TTM_UPDATE can show the tip
  // again once its tool has text.
  if (tip.active < 0 || text.empty()) {
    tip.shown.clear();
    ShowWindow(self, SW_HIDE);
    return;
  }
  tip.shown = text;
  // Stores the text as the window's own text, through the default handler directly.
  DefWindowProcW(self, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SIZE size = TextSize(tip, text);
  // Adds the padding and the one-pixel border on both sides: text of 60 by 14 gives a window of 60
  // + 2 * 5 = 70 by 14 + 2 * 3 = 20.
  SetWindowPos(self, nullptr, tip.at.x, tip.at.y, size.cx + 2 * (kPadX + 1), size.cy + 2 * (kPadY + 1),
               SWP_NOACTIVATE | SWP_NOZORDER);
  InvalidateRect(self, nullptr, TRUE);
  // Shown without activation, so the focus stays where the user is working.
  if (!IsWindowVisible(self))
    ShowWindow(self, SW_SHOWNOACTIVATE);
}

void Paint(HWND self, Tip& tip) {
  PAINTSTRUCT ps;
  // This pair only validates the update region, which stops further WM_PAINT messages. The drawing
  // itself goes to a bitmap that is handed over as the window surface.
  BeginPaint(self, &ps);
  EndPaint(self, &ps);
  RECT rc{};
  GetClientRect(self, &rc);
  if (rc.right <= 0 || rc.bottom <= 0)
    return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = rc.right;
  // A negative height makes the bitmap top-down, the row order UpdateWindowSurface copies. At 32
  // bits per pixel rows have no padding, hence the stride of rc.right * 4.
  bi.bmiHeader.biHeight = -rc.bottom;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap)
    return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HBRUSH border = CreateSolidBrush(kBorder);
  HBRUSH fill = CreateSolidBrush(kBackground);
  // The border colour fills everything first; the inner fill then leaves a one-pixel frame.
  FillRect(dc, &rc, border);
  RECT inner{1, 1, rc.right - 1, rc.bottom - 1};
  FillRect(dc, &inner, fill);
  HGDIOBJ oldFont = SelectObject(dc, tip.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kText);
  TextOutW(dc, kPadX + 1, kPadY + 1, tip.shown.c_str(), int(tip.shown.size()));
  SelectObject(dc, oldFont);
  // The bitmap must be out of the DC before it can be deleted, but it has to live until
  // UpdateWindowSurface has copied its bits.
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  DeleteObject(fill);
  DeleteObject(border);
  win::UpdateWindowSurface(self, static_cast<const BYTE*>(bits), rc.right, rc.bottom, rc.right * 4, nullptr, 0);
  DeleteObject(bitmap);
}

LRESULT CALLBACK ToolTipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Tip* tip = TipOf(hwnd);
  switch (msg) {
    case WM_NCCREATE: {
      auto* made = new Tip();
      NONCLIENTMETRICSW metrics{};
      metrics.cbSize = sizeof(metrics);
      // cbSize has to be set before this call, which rejects sizes it doesn't know.
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
      made->font = CreateFontIndirectW(&metrics.lfStatusFont);
      SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(made));
      return TRUE;
    }
    case WM_NCDESTROY:
      if (tip) {
        // Cleared before the delete so that a later message finds null instead of a dangling
        // pointer.
        SetWindowLongPtrW(hwnd, 0, 0);
        DeleteObject(tip->font);
        delete tip;
      }
      return 0;
    case WM_PAINT:
      if (!tip)
        break;
      Paint(hwnd, *tip);
      return 0;
    case TTM_ADDTOOLW: {
      auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      // Accepts the shorter structure that ends before lpReserved, so that field must not be read
      // here.
      if (!tip || !info || info->cbSize < offsetof(TTTOOLINFOW, lpReserved))
        return FALSE;
      Tool tool;
      tool.flags = info->uFlags;
      tool.hwnd = info->hwnd;
      tool.id = info->uId;
      tool.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
      if (!tool.callback && info->lpszText)
        tool.text = info->lpszText;
      tool.lParam = info->lParam;
      // Adding a tool that is already known replaces it at the same index, so an active tool stays
      // active with its new data.
      int at = FindTool(*tip, info);
      if (at >= 0)
        tip->tools[size_t(at)] = tool;
      else
        tip->tools.push_back(tool);
      return TRUE;
    }
    case TTM_TRACKACTIVATE: {
      if (!tip)
        return FALSE;
      int at = FindTool(*tip, reinterpret_cast<const TTTOOLINFOW*>(lParam));
      if (at < 0 || !(tip->tools[size_t(at)].flags & TTF_TRACK))
        return FALSE;
      // Deactivating a tool that isn't the active one leaves the active one tracked; Refresh then
      // just updates it.
      if (wParam) {
        tip->active = at;
      } else if (tip->active == at) {
        tip->active = -1;
      }
      Refresh(hwnd, *tip);
      return TRUE;
    }
    case TTM_TRACKPOSITION:
      if (!tip)
        return 0;
      // The position is kept even while the tip is hidden, and the next Refresh uses it. The
      // macros sign-extend, so points left of or above the origin work.
      tip->at = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (tip->active >= 0 && IsWindowVisible(hwnd))
        SetWindowPos(hwnd, nullptr, tip->at.x, tip->at.y, 0, 0, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
      return 0;
    case TTM_UPDATE:
      if (tip && tip->active >= 0)
        Refresh(hwnd, *tip);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Requests for other control classes succeed without registering anything.
  if (!(picce->dwICC & (ICC_BAR_CLASSES | ICC_TAB_CLASSES)))
    return TRUE;
  static std::mutex lock;
  // Held across the lookup and the registration, so two threads can't both find the class missing
  // and register it twice.
  std::lock_guard<std::mutex> hold(lock);
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(nullptr, TOOLTIPS_CLASSW, &wc))
    return TRUE;
  wc.cbSize = sizeof(wc);
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = ToolTipProc;
  // Room for the Tip pointer that TipOf reads at offset 0.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.lpszClassName = TOOLTIPS_CLASSW;
  return RegisterClassExW(&wc) != 0;
}
