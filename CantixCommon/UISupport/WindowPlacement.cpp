/*
 * Places windows so that they can still be reached when monitors change. Both forms of
 * SetSafeWindowPos test the wanted rectangle with Look, pick a replacement if it is off screen,
 * and end in Finish, which moves the window only when needed. MusicSetWindowPos is the logged way
 * to SetWindowPos. The other functions centre a window, put it against another one, report monitor
 * corners or change style bits.
 */
#include <CantixCommon/WindowPlacement.h>

#include <CantixCommon/Log.h>

#include "util/GuardLog.h"

namespace melodex {
namespace {

// Keeps the low 32 bits of a handle, which is enough for the log lines that use it.
unsigned H(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// The comparisons are strict, so a shared edge counts as touching: a work area ending at 1920
// touches a strip that starts at 1920.
bool Touches(const RECT& work, const RECT& strip) {
  return !(work.right < strip.left || strip.right < work.left || work.bottom < strip.top ||
           strip.bottom < work.top);
}

void LogRect(HWND hwnd, const wchar_t* what, const RECT& r) {
  WriteLog(kLogDebug, (std::wstring(L"[%x]SetSafeWindowPos::") + what + L" l:%d t:%d r:%d b:%d").c_str(), H(hwnd),
           r.left, r.top, r.right, r.bottom);
}

RECT Moved(const RECT& r, LONG left, LONG top) {
  return RECT{left, top, left + (r.right - r.left), top + (r.bottom - r.top)};
}

// Steps 1 to 3 of both forms: the title strip and the two monitors.
struct Probe {
  RECT title;
  HMONITOR whole;
  HMONITOR strip;
};

Probe Look(HWND hwnd, const RECT& rc) {
  Probe p;
  // The strip is the top 15 pixels, 15 in from either side: {100,100,500,400} gives
  // {115,100,485,115}. If it is on screen, there is a part of the title left to grab.
  p.title = RECT{rc.left + 15, rc.top, rc.right - 15, rc.top + 15};
  LogRect(hwnd, L"rcTitle", p.title);
  // MONITOR_DEFAULTTONULL makes a null result mean "on no monitor"; the nearest-monitor default
  // would hide that.
  p.strip = MonitorFromRect(&p.title, MONITOR_DEFAULTTONULL);
  p.whole = MonitorFromRect(&rc, MONITOR_DEFAULTTONULL);
  return p;
}

bool Finish(HWND hwnd, bool set, const RECT& rc, UINT swpFlags, const wchar_t* reason) {
  WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::SetWindowPos[%d] l:%d t:%d r:%d b:%d", H(hwnd), set ? 1 : 0, rc.left,
           rc.top, rc.right, rc.bottom);
  // False here means that the window was left alone, not that a call failed.
  if (!set)
    return false;
  return MusicSetWindowPos(hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, swpFlags, reason);
}

}  // namespace

bool MusicSetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, const wchar_t* reason) {
  if (reason)
    WriteLog(kLogInfo,
             L"melodex::MusicSetWindowPos, hwnd is:%u, hwnd after is:%u, x,y,cx,cy is:%u,%u,%u,%u, flag is:%u,str is:%s",
             H(hwnd), H(after), x, y, cx, cy, flags, reason);
  else
    WriteLog(kLogInfo, L"melodex::MusicSetWindowPos, hwnd is:%u, hwnd after is:%u, x,y,cx,cy is:%u,%u,%u,%u, flag is:%u",
             H(hwnd), H(after), x, y, cx, cy, flags);
  // A null window counts as success and nothing is moved.
  if (hwnd == nullptr)
    return true;
  return SetWindowPos(hwnd, after, x, y, cx, cy, flags) != FALSE;
}

bool SetSafeWindowPos(UINT options, HWND hwnd, const RECT& wanted, const RECT& def, UINT swpFlags, int* offScreen) {
  RECT rc = wanted;
  // With SSWP_ALWAYS the window is positioned even if the wanted rectangle is fine. Otherwise it
  // is touched only after a correction.
  bool set = (options & SSWP_ALWAYS) != 0;
  Probe p = Look(hwnd, rc);
  // The flag is set to 1 but not cleared on success, so the caller must initialise it.
  if (offScreen != nullptr && p.whole == nullptr)
    *offScreen = 1;
  if (p.whole == nullptr || p.strip == nullptr) {
    WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::MonitorFromRect+ hMonitor:%x hMonitorTitle:%x", H(hwnd), H(p.whole),
             H(p.strip));
    // The default rectangle is used as given, without a test against the monitors.
    rc = def;
    set = true;
  } else {
    WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::MonitorFromRect hMonitor:%x hMonitorTitle:%x", H(hwnd), H(p.whole),
             H(p.strip));
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(p.strip, &mi)) {
      LogRect(hwnd, L"rcWork", mi.rcWork);
      // The strip can be on a monitor and still miss its work area, for example behind a taskbar:
      // with a work area ending at 1040, a strip starting at 1050 leads to the default.
      if (!Touches(mi.rcWork, p.title)) {
        WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::GetMonitorInfo+", H(hwnd));
        rc = def;
        set = true;
      }
    }
    MONITORINFO all{};
    all.cbSize = sizeof all;
    // Runs only while nothing has been decided, so neither after a fall back to the default nor
    // with SSWP_ALWAYS, where `set` starts as true.
    if (!set && (options & SSWP_ALLWORKAREA) && GetMonitorInfoW(p.whole, &all)) {
      const RECT& work = all.rcWork;
      LogRect(hwnd, L"SSWP_ALLWORKAREA", work);
      const RECT orig = rc;  // every push starts from the rectangle as it was
      if (orig.left < work.left) {
        WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::SSWP_ALLWORKAREA+left", H(hwnd));
        rc = Moved(rc, work.left, rc.top);
        set = true;
      }
      if (orig.top < work.top) {
        WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::SSWP_ALLWORKAREA+top", H(hwnd));
        rc = Moved(rc, rc.left, work.top);
        set = true;
      }
      // For a window of 900 to 1300 in a work area of 0 to 1000, the new left is 1000 - 400 = 600.
      // This push comes after the left one and wins when the window is too wide: -50 to 1150 moves
      // first to 0 and then to -200.
      if (orig.right > work.right) {
        WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::SSWP_ALLWORKAREA+right", H(hwnd));
        rc = Moved(rc, work.right - (orig.right - orig.left), rc.top);
        set = true;
      }
      if (orig.bottom > work.bottom) {
        WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::SSWP_ALLWORKAREA+bottom", H(hwnd));
        rc = Moved(rc, rc.left, work.bottom - (orig.bottom - orig.top));
        set = true;
      }
    }
  }
  return Finish(hwnd, set, rc, swpFlags, L"BOOL SetSafeWindowPos uFlags");
}

// Differs from the first form in what happens off screen: the sides of `nearWnd` are tried before
// the default rectangle, and there is no SSWP_ALLWORKAREA step.
bool SetSafeWindowPos(UINT options, HWND hwnd, const RECT& wanted, const RECT& def, HWND nearWnd, UINT swpFlags) {
  RECT rc = wanted;
  bool set = (options & SSWP_ALWAYS) != 0;
  Probe p = Look(hwnd, rc);
  bool fine = false;
  if (p.whole == nullptr || p.strip == nullptr) {
    WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::MonitorFromRect+ hMonitor:%x hMonitorTitle:%x", H(hwnd), H(p.whole),
             H(p.strip));
  } else {
    WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::MonitorFromRect hMonitor:%x hMonitorTitle:%x", H(hwnd), H(p.whole),
             H(p.strip));
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // The position counts as good from here on unless the work area proves otherwise, so a failed
    // GetMonitorInfoW keeps the wanted rectangle.
    fine = true;
    if (GetMonitorInfoW(p.strip, &mi)) {
      LogRect(hwnd, L"rcWork", mi.rcWork);
      if (!Touches(mi.rcWork, p.title)) {
        WriteLog(kLogDebug, L"[%x]SetSafeWindowPos::GetMonitorInfo+", H(hwnd));
        fine = false;
      }
    }
  }
  if (!fine) {
    set = true;
    bool placed = false;
    RECT nearRc{};
    if (nearWnd != nullptr && (options & (SSWP_BOTTOM | SSWP_RIGHT | SSWP_LEFT | SSWP_TOP)) &&
        GetWindowRect(nearWnd, &nearRc)) {
      LogRect(hwnd, L"rcNear", nearRc);
      // The row order is the priority when several sides are allowed. For a near window
      // {100,100,500,400} and a window of 300 by 200, the corners tried are (100,400), (500,100),
      // (-200,100) and (100,-100).
      struct Try {
        UINT option;
        const wchar_t* name;
        RECT r;
      } tries[] = {
          {SSWP_BOTTOM, L"SSWP_BOTTOM", Moved(rc, nearRc.left, nearRc.bottom)},
          {SSWP_RIGHT, L"SSWP_RIGHT", Moved(rc, nearRc.right, nearRc.top)},
          {SSWP_LEFT, L"SSWP_LEFT", Moved(rc, nearRc.left - (rc.right - rc.left), nearRc.top)},
          {SSWP_TOP, L"SSWP_TOP", Moved(rc, nearRc.left, nearRc.top - (rc.bottom - rc.top))},
      };
      for (const Try& t : tries) {
        if (!(options & t.option))
          continue;
        LogRect(hwnd, t.name, t.r);
        // Any overlap with a monitor is enough here; the title strip is not tested again.
        if (MonitorFromRect(&t.r, MONITOR_DEFAULTTONULL) != nullptr) {
          rc = t.r;
          placed = true;
          break;
        }
      }
    }
    // Covers a missing near window, no side option, and sides that are all off screen.
    if (!placed)
      rc = def;
  }
  return Finish(hwnd, set, rc, swpFlags, L"BOOL SetSafeWindowPos-2 uFlags");
}

// Centres `hwnd` on the monitor of `playerWnd`, but only if that is not the primary one. False
// means the window was not moved, so the caller can choose another way to centre it.
bool CenterMonitorWindow(HWND hwnd, HWND playerWnd) {
  WriteLog(kLogDebug, L"[%x]CenterMonitorWindow hPlayerWnd:%x", H(hwnd), H(playerWnd));
  HMONITOR mon = MonitorFromWindow(playerWnd, MONITOR_DEFAULTTONULL);
  WriteLog(kLogDebug, L"[%x]CenterMonitorWindow hMonitor:%x", H(hwnd), H(mon));
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  RECT wr{};
  if (mon == nullptr || !GetMonitorInfoW(mon, &mi) || !GetWindowRect(hwnd, &wr)) {
    WriteLog(kLogDebug, L"[%x]CenterMonitorWindow::CenterWindow", H(hwnd));
    return false;
  }
  WriteLog(kLogDebug, L"[%x]CenterMonitorWindow::GetMonitorInfo l:%d", H(hwnd), mi.dwFlags);
  if (mi.dwFlags & MONITORINFOF_PRIMARY) {
    WriteLog(kLogDebug, L"[%x]CenterMonitorWindow::MONITORINFOF_PRIMARY", H(hwnd));
    return false;
  }
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // The work area's own origin is added because a second monitor seldom starts at 0: for 1920 to
  // 3840 and a width of 800, left is 1920 + (1920 - 800) / 2 = 2480.
  int left = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - w) / 2;
  int top = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - h) / 2;
  WriteLog(kLogDebug, L"[%x]CenterMonitorWindow::SetWindowPos l:%d t:%d w:%d h:%d", H(hwnd), left, top, w, h);
  return MusicSetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE,
                           L"CenterMonitorWindow SWP_NOZORDER | SWP_NOACTIVATE| SWP_NOSIZE");
}

bool GetMonitorInfoByHwnd(HWND hwnd, MONITORINFO* info) {
  HMONITOR mon = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
  if (mon == nullptr || info == nullptr)
    return false;
  // 40 is the size of MONITORINFO: two RECTs of 16 bytes and two DWORDs. GetMonitorInfoW needs it
  // set beforehand.
  info->cbSize = 40;
  return GetMonitorInfoW(mon, info) != FALSE;
}

// Changes only the vertical position; the left edge and the size stay as they are.
void MoveWindowCloseToWindow(HWND hwnd, HWND other, UINT flags) {
  RECT wr{}, orc{};
  GetWindowRect(hwnd, &wr);
  GetWindowRect(other, &orc);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(other, MONITOR_DEFAULTTONEAREST), &mi);
  LONG top = wr.top;
  if (flags & 0x02) {
    // Goes below the other window unless that one reaches past the work area. With a work area
    // ending at 1040, a window at 600 to 900 gives top 900, while one at 800 to 1060 gives 800 -
    // 200 = 600 for a height of 200.
    top = orc.bottom > mi.rcWork.bottom ? orc.top - (wr.bottom - wr.top) : orc.bottom;
  } else {
    VOCORA_GUARD_FAILED(L"FALSE");
  }
  SetWindowPos(hwnd, nullptr, wr.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// With `needTwo`, a system with a single monitor counts as a failure, and the callers then report
// zeros.
bool WholeMonitor(HWND hwnd, RECT& out, bool needTwo) {
  if (needTwo && GetSystemMetrics(SM_CMONITORS) < 2)
    return false;
  HMONITOR mon = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (mon == nullptr || !GetMonitorInfoW(mon, &mi))
    return false;
  // This is the full monitor, taskbar included, unlike the work area used for placement above.
  out = mi.rcMonitor;
  return true;
}
}  // namespace

void GetMonitorFromWindowLeftTopPoint(HWND hwnd, int& x, int& y) {
  RECT m{};
  // Zeroed first, so a failure leaves (0,0), the same as the origin of the primary monitor.
  x = y = 0;
  if (WholeMonitor(hwnd, m, true)) {
    x = m.left;
    y = m.top;
  }
}

void GetMonitorFromWindowLeftTopPointWhenCenter(HWND hwnd, HWND centred, int& x, int& y) {
  RECT m{}, c{};
  x = y = 0;
  if (!WholeMonitor(hwnd, m, true) || !GetWindowRect(centred, &c))
    return;
  // Gives the top left corner that centres `centred` on the monitor of `hwnd`; nothing is moved.
  // It is based on the full monitor, so it can differ from CenterMonitorWindow, which uses the
  // work area.
  x = m.left + (m.right - m.left) / 2 - (c.right - c.left) / 2;
  y = m.top + (m.bottom - m.top) / 2 - (c.bottom - c.top) / 2;
}

void GetMonitorFromWindowLeftTopPoints(HWND hwnd, int& left, int& right, int& top, int& bottom) {
  RECT m{};
  left = right = top = bottom = 0;
  // Works with a single monitor too. Four zeros mean that the window is on no monitor.
  if (WholeMonitor(hwnd, m, false)) {
    left = m.left;
    right = m.right;
    top = m.top;
    bottom = m.bottom;
  }
}

bool ModifyWindowStyle(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
  if (hwnd == nullptr) {
    VOCORA_GUARD_FAILED(L"hWnd != NULL");
    return false;
  }
  DWORD old = static_cast<DWORD>(GetWindowLongW(hwnd, index));
  // Bits are removed before others are added, so a bit in both masks ends up set: 5 without 4 and
  // with 2 gives 3.
  DWORD value = (old & ~remove) | add;
  // An unchanged style returns false, the same as a null window, and skips the repositioning.
  if (value == old)
    return false;
  SetWindowLongW(hwnd, index, static_cast<LONG>(value));
  // Windows caches frame data, so a new frame style shows only after SetWindowPos with
  // SWP_FRAMECHANGED, which the caller passes in swpFlags. The added flags keep size, place and
  // order as they are.
  if (swpFlags != 0)
    MusicSetWindowPos(hwnd, nullptr, 0, 0, 0, 0, swpFlags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE,
                      L"static BOOL ModifyWindowStyle SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE");
  return true;
}

}  // namespace melodex

extern "C" void GetAllCachedCookie(void*, void*, void*, int*) {}
