/*
 * Draws the live lyric through the base window's hooks and runs the window's hover cycle.
 * HandleMessage is the hub: a pointer move starts two timers, and OnTimer shows the background and
 * title bar on one and hides them once the other has counted long enough outside. Position changes
 * pass through KeepPlaced, which also takes the title bar along.
 */
#include "windows/CLyricRenderWndForLiveShow.h"

#include <CantixCommon/MelodexVersion.h>

#include <algorithm>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"LyricRenderWndForLiveShow";
constexpr uint32_t kBackColor = 0xB4000000;
}  // namespace

CLyricRenderWndForLiveShow::CLyricRenderWndForLiveShow() {
  m_otherColor = 0xFFBEBEBE;
  m_shadowColor = 0x80000000;
  m_nShowMode = 1;
}

CLyricRenderWndForLiveShow::~CLyricRenderWndForLiveShow() {
  m_titleWnd.Destroy();
}

int CLyricRenderWndForLiveShow::Create(HWND owner, const RECT& rect) {
  if (!CLyricRenderWnd::Create(owner, rect))
    return 1;
  EnableWindow(m_hWnd, TRUE);
  m_hOwner = owner;
  if (!m_titleWnd.IsWindow())
    m_titleWnd.Create(m_hWnd);
  return 1;
}

int CLyricRenderWndForLiveShow::SetShowMode(int mode) {
  if (mode == 0 || mode == 1)
    m_titleWnd.SetRomaFace(mode);
  CLyricRenderWnd::SetShowMode(mode);
  return 1;
}

int CLyricRenderWndForLiveShow::UpdatePlayTime(float seconds) {
  OnPlayTime(seconds);
  return 0;
}

// A height of 106 in mode 0 gives (106 - 36) / 3.5 = 20 for the small font and 30 for the large;
// mode 1 needs 164 for the same sizes. Other modes keep the previous heights.
void CLyricRenderWndForLiveShow::CalcFontHeights(int h) {
  if (m_nShowMode == 0)
    m_nSmallFontHeight = static_cast<int>((h - 36) / 3.5);
  else if (m_nShowMode == 1)
    m_nSmallFontHeight = (h - 44) / 6;
  else
    return;
  m_nLargeFontHeight = static_cast<int>(m_nSmallFontHeight * 1.5);
}

void CLyricRenderWndForLiveShow::DrawFrame(Gdiplus::Graphics& g) {
  if (m_bShowBackground)
    DrawBackground(g);
  DrawCountDown(g);
  if (m_nShowMode == 0)
    DrawRows(g, false, 1, m_nSmallFontHeight + 6);
  else
    DrawRows(g, true, 1, 2 * m_nSmallFontHeight + 10);
}

// The rounded background: the inner rectangles and four quarter circles of radius 5, each pixel covered once.
void CLyricRenderWndForLiveShow::FillBackground(Gdiplus::Graphics& bg, SIZE size) {
  // The brush is translucent, so a pixel filled twice would come out darker.
  Gdiplus::SolidBrush brush{Gdiplus::Color(kBackColor)};
  const int w = size.cx, h = size.cy, r = 5;
  bg.FillRectangle(&brush, r, 0, w - 2 * r, h);
  bg.FillRectangle(&brush, 0, r, r, h - 2 * r);
  bg.FillRectangle(&brush, w - r, r, r, h - 2 * r);
  const POINT corners[4] = {{0, 0}, {w - r, 0}, {w - r, h - r}, {0, h - r}};
  for (const POINT& c : corners) {
    bg.SetClip(Gdiplus::Rect(c.x, c.y, r, r));
    // A whole circle is drawn and the clip keeps its outer quarter: at w = 200 the right corners
    // clip from x 195 and draw the circle from x 190.
    bg.FillEllipse(&brush, c.x == 0 ? 0 : w - 2 * r, c.y == 0 ? 0 : h - 2 * r, 2 * r, 2 * r);
  }
  bg.ResetClip();
}

void CLyricRenderWndForLiveShow::PositionTitleWnd() {
  if (!m_titleWnd.IsWindow() || !IsWindow())
    return;
  RECT mine{}, title{};
  ::GetWindowRect(m_hWnd, &mine);
  m_titleWnd.GetWindowRect(&title);
  ::SetWindowPos(m_titleWnd.GetHMainWindow(), nullptr, mine.right - (title.right - title.left), mine.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Inside the virtual screen, and off a taskbar it would overlap.
void CLyricRenderWndForLiveShow::KeepPlaced(WINDOWPOS* pos) {
  if ((pos->flags & SWP_NOSIZE) && (pos->flags & SWP_NOMOVE))
    return;
  if (!(pos->flags & SWP_NOMOVE)) {
    RECT now{};
    ::GetWindowRect(m_hWnd, &now);
    // With SWP_NOSIZE the cx and cy fields carry no size, so the current one is used.
    const int w = (pos->flags & SWP_NOSIZE) ? now.right - now.left : pos->cx;
    const int h = (pos->flags & SWP_NOSIZE) ? now.bottom - now.top : pos->cy;
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vr = vx + GetSystemMetrics(SM_CXVIRTUALSCREEN), vb = vy + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The outer max wins, so a window wider than the screen keeps its left edge visible. On a
    // screen from 0 to 1920, an 800 wide window asked to x 1500 lands at 1120.
    pos->x = std::max(vx, std::min(pos->x, vr - w));
    pos->y = std::max(vy, std::min(pos->y, vb - h));
    HWND tray = melodex::IsWindowsVistaOrLater() ? FindWindowW(L"shell_traywnd", nullptr) : nullptr;
    RECT bar{};
    if (tray && ::GetWindowRect(tray, &bar)) {
      const RECT wnd{pos->x, pos->y, pos->x + w, pos->y + h};
      RECT overlap{};
      if (IntersectRect(&overlap, &wnd, &bar)) {
        const int ow = overlap.right - overlap.left, oh = overlap.bottom - overlap.top;
        // An overlap as wide as the window means a horizontal bar. With the bar at 1040 to 1080
        // and the window's bottom at 1080, the overlap is 40 high and the window moves up by 40.
        if (ow == w)
          pos->y += bar.bottom >= wnd.bottom ? -oh : oh;
        else if (oh == h)
          pos->x += bar.right >= wnd.right ? -ow : ow;
      }
    }
  }
  // This reads the window's actual rectangle, so the call during WM_WINDOWPOSCHANGED is the one
  // that sees the new place.
  PositionTitleWnd();
}

void CLyricRenderWndForLiveShow::OnTimer(UINT_PTR id) {
  if (id == kShowTimer) {
    KillTimer(m_hWnd, kShowTimer);
    if (!m_bShowBackground) {
      m_bShowBackground = 1;
      UpdateDisplay(true);
    }
    PositionTitleWnd();
    m_titleWnd.ShowWindow(SW_SHOWNOACTIVATE);
    return;
  }
  if (id != kLeaveTimer)
    return;
  POINT cursor{};
  GetCursorPos(&cursor);
  RECT mine{};
  ::GetWindowRect(m_hWnd, &mine);
  // A held left button counts as inside, so a drag does not hide the title bar.
  const bool outside = !PtInRect(&mine, cursor) && GetAsyncKeyState(VK_LBUTTON) >= 0;
  if (outside) {
    m_nLeaveCount += 50;
    KillTimer(m_hWnd, kShowTimer);
    // Ticks add 50 each, so the fifth in a row outside reaches 250 and hides.
    if (m_nLeaveCount > 200) {
      m_bHovering = false;
      m_nLeaveCount = 0;  // the next visit counts from the start
      KillTimer(m_hWnd, kLeaveTimer);
      m_bShowBackground = 0;
      UpdateDisplay(true);
      m_titleWnd.ShowWindow(SW_HIDE);
    }
  } else if (m_nLeaveCount > 0) {
    // The pointer came back in time: an outside tick has killed the show timer, so it is set
    // again.
    m_bHovering = true;
    m_nLeaveCount = 0;
    SetTimer(m_hWnd, kShowTimer, 100, nullptr);
  }
}

LRESULT CLyricRenderWndForLiveShow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      m_titleWnd.Destroy();
      return CLyricRenderWnd::HandleMessage(msg, wParam, lParam);
    case WM_SHOWWINDOW:
      if (wParam)
        PositionTitleWnd();
      else if (m_titleWnd.IsWindow())
        m_titleWnd.ShowWindow(SW_HIDE);
      return 0;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
      if (!lParam)
        record::LogAssert(kFile, 241, L"lpwndpos");
      else
        KeepPlaced(reinterpret_cast<WINDOWPOS*>(lParam));
      return DefWindowProcW(m_hWnd, msg, wParam, lParam);
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return 0;
    // Calling the whole window a caption lets the system drag it, and makes pointer moves arrive
    // as WM_NCMOUSEMOVE.
    case WM_NCHITTEST:
      return HTCAPTION;
    case WM_NCMOUSEMOVE:
      // Setting the timer on each move would restart its 100 ms and delay the title bar.
      if (!m_bHovering) {
        m_bHovering = true;
        SetTimer(m_hWnd, kShowTimer, 100, nullptr);
        SetTimer(m_hWnd, kLeaveTimer, 50, nullptr);
      }
      return DefWindowProcW(m_hWnd, msg, wParam, lParam);
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_LIVE_LYRIC_HIDE:
    case WM_LIVE_LYRIC_ROMA:
      if (m_hOwner)
        ::PostMessageW(m_hOwner, msg, 0, 0);
      return 0;
    default:
      return CLyricRenderWnd::HandleMessage(msg, wParam, lParam);
  }
}
