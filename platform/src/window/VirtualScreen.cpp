// The virtual screen: monitors, their work areas, system metrics and the recorded cursor position.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <mutex>

#include <win/gdi.h>

#include "window/WindowInternal.h"

namespace win::detail {
namespace {

constexpr uintptr_t kFirstMonitor = 0x7100;  // HMONITOR of monitor i: kFirstMonitor + 4 * i

// Apart from its setup in S(), monitors is never empty, and Primary(), Bounds() and
// GetSystemMetrics() rely on that. The lock is not recursive: helpers marked "under S().lock"
// expect it to be held, while the public functions take it themselves.
struct Screen {
  std::mutex lock;
  std::vector<win::MonitorDesc> monitors;
  POINT cursor{0, 0};
};

// One 1920 by 1080 monitor whose work area leaves out the bottom 40 pixels.
std::vector<win::MonitorDesc> DefaultScreen() {
  return {win::MonitorDesc{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true, L"\\\\.\\DISPLAY1"}};
}

// The lambda installs the default monitor before anyone can see the object, and the static runs it
// once even with several threads. It is never deleted, so it stays usable during shutdown.
Screen& S() {
  static auto* s = [] {
    auto* screen = new Screen();
    screen->monitors = DefaultScreen();
    return screen;
  }();
  return *s;
}

HMONITOR Handle(size_t i) { return reinterpret_cast<HMONITOR>(kFirstMonitor + 4 * i); }

// Reverses Handle(): 0x7104 gives index 1, while 0x7102 fails the multiple-of-4 test. The index
// may be written even when the result is false, so use it only on true.
bool Index(HMONITOR h, size_t* i) {  // under S().lock
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kFirstMonitor || (v - kFirstMonitor) % 4)
    return false;
  *i = (v - kFirstMonitor) / 4;
  return *i < S().monitors.size();
}

// With several primaries the first one wins.
size_t Primary() {  // under S().lock
  for (size_t i = 0; i < S().monitors.size(); ++i)
    if (S().monitors[i].primary)
      return i;
  return 0;
}

// The right and bottom edges are exclusive. For a monitor spanning 0 to 1920, x = 1919 is inside
// and gives 0, while x = 1920 gives 1920 - 1920 + 1 = 1.
long long Distance(const RECT& r, POINT p) {  // squared distance from p to the rectangle (0 inside)
  long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
  long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// Shared area in pixels. Rectangles that merely touch share none, and the sign test stops two
// negative extents from multiplying into a positive area.
long long Overlap(const RECT& a, const RECT& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared gap between the rectangles, 0 when they touch or overlap. If a ends at 1920, b starts at
// 2000 and they overlap vertically, the result is 80 * 80 = 6400.
long long RectDistance(const RECT& a, const RECT& b) {
  long long dx = std::max<long long>({0, (long long)a.left - b.right, (long long)b.left - a.right});
  long long dy = std::max<long long>({0, (long long)a.top - b.bottom, (long long)b.top - a.bottom});
  return dx * dx + dy * dy;
}

// Compares the whole value rather than testing bits, so MONITOR_DEFAULTTONULL and unknown values
// give null.
HMONITOR Fallback(DWORD flags, size_t nearest) {  // under S().lock
  if (flags == MONITOR_DEFAULTTOPRIMARY)
    return Handle(Primary());
  if (flags == MONITOR_DEFAULTTONEAREST)
    return Handle(nearest);
  return nullptr;
}

// Starts from an inverted rectangle so that the first monitor sets all four edges. Monitors
// spanning -1280 to 0 and 0 to 1920 give left -1280 and right 1920, a virtual width of 3200.
RECT Bounds() {  // under S().lock
  RECT b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (auto& m : S().monitors) {
    b.left = std::min(b.left, m.rect.left);
    b.top = std::min(b.top, m.rect.top);
    b.right = std::max(b.right, m.rect.right);
    b.bottom = std::max(b.bottom, m.rect.bottom);
  }
  return b;
}

}  // namespace

// Takes the lock itself, so it must not be called with S().lock held.
POINT CursorPos() {
  std::lock_guard lk(S().lock);
  return S().cursor;
}

}  // namespace win::detail

using namespace win::detail;

namespace win {

// An empty list restores the default screen, and a list without a primary gets its first monitor
// marked as one. Handles encode only an index, so an HMONITOR obtained earlier now means whichever
// monitor sits at that index, or none if the list is shorter.
void SetVirtualScreen(const std::vector<MonitorDesc>& monitors) {
  std::lock_guard lk(S().lock);
  S().monitors = monitors.empty() ? DefaultScreen() : monitors;
  bool anyPrimary = std::any_of(S().monitors.begin(), S().monitors.end(), [](auto& m) { return m.primary; });
  if (!anyPrimary)
    S().monitors[0].primary = true;
}

std::vector<MonitorDesc> GetVirtualScreen() {
  std::lock_guard lk(S().lock);
  return S().monitors;
}

}  // namespace win

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  std::lock_guard lk(S().lock);
  size_t nearest = 0;
  // -1 means no candidate yet. The strict comparison below keeps the lower index on a tie.
  long long best = -1;
  for (size_t i = 0; i < S().monitors.size(); ++i) {
    long long d = Distance(S().monitors[i].rect, pt);
    if (d == 0)
      return Handle(i);
    if (best < 0 || d < best) {
      best = d;
      nearest = i;
    }
  }
  return Fallback(dwFlags, nearest);
}

HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
  if (!lprc)
    return nullptr;
  std::lock_guard lk(S().lock);
  size_t bestOverlap = 0, nearest = 0;
  // One pass tracks both the largest overlap and the smallest gap; the gap matters only if no
  // monitor overlaps the rectangle.
  long long most = 0, closest = -1;
  for (size_t i = 0; i < S().monitors.size(); ++i) {
    long long o = Overlap(S().monitors[i].rect, *lprc);
    if (o > most) {
      most = o;
      bestOverlap = i;
    }
    long long d = RectDistance(S().monitors[i].rect, *lprc);
    if (closest < 0 || d < closest) {
      closest = d;
      nearest = i;
    }
  }
  if (most > 0)
    return Handle(bestOverlap);
  // An empty rectangle on a monitor still belongs to it.
  if (lprc->left == lprc->right || lprc->top == lprc->bottom) {
    for (size_t i = 0; i < S().monitors.size(); ++i)
      if (Distance(S().monitors[i].rect, POINT{lprc->left, lprc->top}) == 0)
        return Handle(i);
  }
  return Fallback(dwFlags, nearest);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT r;
  // Without a rectangle for the window, any flag but MONITOR_DEFAULTTONULL gives the monitor
  // holding the origin, or the primary if none does. No lock is held here because the functions
  // called take it.
  if (!NormalWindowRect(hwnd, &r))
    return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  return MonitorFromRect(&r, dwFlags);
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // cbSize tells which structure the caller passed; the device name is written only for the larger
  // one.
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lk(S().lock);
  size_t i;
  if (!Index(hMonitor, &i)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& m = S().monitors[i];
  lpmi->rcMonitor = m.rect;
  lpmi->rcWork = m.workArea;
  lpmi->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = reinterpret_cast<LPMONITORINFOEXW>(lpmi);
    // One character is kept back for the terminator, so a longer name is cut.
    size_t n = std::min(m.name.size(), size_t(CCHDEVICENAME - 1));
    std::copy_n(m.name.data(), n, ex->szDevice);
    ex->szDevice[n] = 0;
  }
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
  if (!lpfnEnum)
    return FALSE;
  // Working on a copy also leaves S().lock free during the callback, and the loop keeps its list
  // if the screen is changed meanwhile.
  std::vector<win::MonitorDesc> monitors = win::GetVirtualScreen();  // the callback may call back in
  for (size_t i = 0; i < monitors.size(); ++i) {
    RECT r = monitors[i].rect;
    // With a clip the callback gets only the shared part, and monitors outside it are skipped. A
    // clip from 1800 to 2000 on a monitor spanning 0 to 1920 is reported as 1800 to 1920.
    if (lprcClip) {
      RECT c{std::max(r.left, lprcClip->left), std::max(r.top, lprcClip->top), std::min(r.right, lprcClip->right),
             std::min(r.bottom, lprcClip->bottom)};
      if (c.left >= c.right || c.top >= c.bottom)
        continue;
      r = c;
    }
    if (!lpfnEnum(Handle(i), hdc, &r, dwData))
      break;
  }
  return TRUE;
}

int GetSystemMetrics(int nIndex) {
  std::lock_guard lk(S().lock);
  // A reference into the shared list, valid only while the lock is held.
  const auto& p = S().monitors[Primary()];
  RECT b = Bounds();
  switch (nIndex) {
    case SM_CXSCREEN:
      return p.rect.right - p.rect.left;
    case SM_CYSCREEN:
      return p.rect.bottom - p.rect.top;
    case SM_XVIRTUALSCREEN:
      return b.left;
    case SM_YVIRTUALSCREEN:
      return b.top;
    case SM_CXVIRTUALSCREEN:
      return b.right - b.left;
    case SM_CYVIRTUALSCREEN:
      return b.bottom - b.top;
    case SM_CMONITORS:
      return int(S().monitors.size());
    case SM_CXFULLSCREEN:
      return p.workArea.right - p.workArea.left;
    case SM_CYFULLSCREEN:
      // On the default screen this is 1040 - 23 = 1017.
      return p.workArea.bottom - p.workArea.top - 23;  // less a caption
    case SM_CXMAXIMIZED:
      // On the default screen 1920 + 16 = 1936, and 1040 + 16 = 1056 for the height.
      return p.workArea.right - p.workArea.left + 16;
    case SM_CYMAXIMIZED:
      return p.workArea.bottom - p.workArea.top + 16;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXDRAG:
    case SM_CYDRAG:
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYMENU:
      return 20;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 15;
    case SM_CXMIN:
      return 136;
    case SM_CYMIN:
      return 39;
    case SM_MOUSEPRESENT:
      return 1;
    case SM_REMOTESESSION:
      return 0;
    default:
      return 0;
  }
}

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  if (uiAction == SPI_GETWORKAREA && pvParam) {
    std::lock_guard lk(S().lock);
    *static_cast<RECT*>(pvParam) = S().monitors[Primary()].workArea;
    return TRUE;
  }
  if (uiAction == SPI_GETDRAGFULLWINDOWS) {
    if (pvParam)
      *static_cast<BOOL*>(pvParam) = TRUE;
    return TRUE;
  }
  if (uiAction == SPI_GETNONCLIENTMETRICS && pvParam) {
    auto* m = static_cast<NONCLIENTMETRICSW*>(pvParam);
    // Read first, because it decides which layouts are accepted and how much may be written back.
    const UINT size = m->cbSize;
    const size_t legacy = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
    if (size != kNonClientMetricsLegacySize && size != legacy && size != sizeof(NONCLIENTMETRICSW)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    LOGFONTW font{};
    // A negative height asks for a character height of 12 rather than a cell height.
    font.lfHeight = -12;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    // The last element stays zero from the initialization above, so the name is terminated even at
    // full length.
    wcsncpy(font.lfFaceName, L"Sans", LF_FACESIZE - 1);
    NONCLIENTMETRICSW all{};
    all.cbSize = size;
    all.iBorderWidth = 1;
    // GetSystemMetrics takes S().lock, so this branch must not hold it.
    all.iScrollWidth = all.iScrollHeight = GetSystemMetrics(SM_CXVSCROLL);
    all.iCaptionWidth = all.iCaptionHeight = GetSystemMetrics(SM_CYCAPTION);
    all.iSmCaptionWidth = all.iSmCaptionHeight = all.iCaptionHeight;
    all.iMenuWidth = all.iMenuHeight = 19;
    all.lfCaptionFont = all.lfSmCaptionFont = font;
    all.lfCaptionFont.lfWeight = FW_BOLD;
    all.lfMenuFont = all.lfStatusFont = all.lfMessageFont = font;
    // The result is built in a full local structure and then cut to fit: callers with the full
    // size get all of it, the others only the fields before iPaddedBorderWidth, so a shorter
    // buffer isn't overrun.
    memcpy(m, &all, size == sizeof(NONCLIENTMETRICSW) ? sizeof all : legacy);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint)
    return FALSE;
  *lpPoint = CursorPos();
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  std::lock_guard lk(S().lock);
  // Records the point as given, without clamping it to a monitor; GetCursorPos returns it through
  // CursorPos().
  S().cursor = POINT{X, Y};
  return TRUE;
}
