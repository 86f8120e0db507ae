/*
 * Handles a selection rectangle that stays square while it is resized and that the user draws,
 * moves and resizes with the mouse. A press is hit-tested and starts a move or a resize, mouse
 * moves update the rectangle against the anchor point, and the release ends the gesture and tells
 * the host. The rectangle is kept in control coordinates: screen points are converted on the way
 * in, and painting adds the host's origin. Changes to the rectangle must be followed by
 * LayoutHandles, or the hit areas no longer match it.
 */
#include "CustomHead/HeadImageEditor/ContactImageCoolClipRectEx.h"

#include <algorithm>

#include <Common/NVAssert.h>

namespace {
constexpr int kArrow = 32512;
constexpr int kSizeNS = 32645, kSizeWE = 32644;

void Shift(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// Right and bottom are excluded, so neighbouring rectangles do not share a point.
bool Holds(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

void CContactImageCoolClipBase::Redraw() {
  HDC dc = GetDC(m_hWnd);
  DrawToDC(dc, 0, 0);
  ReleaseDC(m_hWnd, dc);
}

// Ending without keeping only hides the selection; the rectangle's coordinates remain.
int CContactImageCoolClipBase::EndResize(BOOL keep) {
  m_bResizing = FALSE;
  if (!keep)
    m_bShown = FALSE;
  return 0;
}

int CContactImageCoolClipBase::EndMove(BOOL keep) {
  m_bMoving = FALSE;
  if (!keep)
    m_bShown = FALSE;
  return 0;
}

// Takes the values as they are: neither the minimum size nor the control's bounds are checked
// here.
HRESULT CContactImageCoolClipRectEx::SetClipRect(int left, int top, int right, int bottom) {
  m_rc = RECT{left, top, right, bottom};
  LayoutHandles();
  return 0;
}

HRESULT CContactImageCoolClipRectEx::SetMinClipSize(int width, int height) {
  m_nMinWidth = width;
  m_nMinHeight = height;
  return 0;
}

HRESULT CContactImageCoolClipRectEx::GetClipRect(int* left, int* top, int* right, int* bottom) const {
  if (!left || !top || !right || !bottom)
    return E_INVALIDARG;
  *left = m_rc.left;
  *top = m_rc.top;
  *right = m_rc.right;
  *bottom = m_rc.bottom;
  return 0;
}

// Numbers the handles clockwise from the top left: even ones are corners, odd ones the middles of
// sides. Resizing and the cursor table rely on this order.
void CContactImageCoolClipRectEx::LayoutHandles() {
  const int L = m_rc.left, T = m_rc.top, R = m_rc.right, B = m_rc.bottom;
  const int cx = (L + R) / 2, cy = (T + B) / 2;
  const POINT points[8] = {{L, T}, {cx, T}, {R, T}, {R, cy}, {R, B}, {cx, B}, {L, B}, {L, cy}};
  for (int i = 0; i < 8; ++i) {
    m_dots[i].x = points[i].x;
    m_dots[i].y = points[i].y;
    // The hit area is 4 by 4: a handle at 10 answers to 8 up to 11.
    m_dots[i].hit = RECT{points[i].x - 2, points[i].y - 2, points[i].x + 2, points[i].y + 2};
  }
}

// On a tiny rectangle the areas overlap, and the lowest number wins.
int CContactImageCoolClipRectEx::HandleAt(int x, int y) const {
  for (int i = 0; i < 8; ++i) {
    const RECT& h = m_dots[i].hit;
    if (x >= h.left && x < h.right && y >= h.top && y < h.bottom)
      return i;
  }
  return -1;
}

// Returns 1 top, 2 right, 3 bottom, 4 left. The point must lie exactly on the line, and corners
// are left out because handles cover them.
int CContactImageCoolClipRectEx::EdgeOf(int x, int y) const {
  const int L = m_rc.left, T = m_rc.top, R = m_rc.right, B = m_rc.bottom;
  if (y == T && L < x && x < R)
    return 1;
  if (x == R && T < y && y < B)
    return 2;
  if (y == B && L < x && x < R)
    return 3;
  if (x == L && T < y && y < B)
    return 4;
  return -1;
}

// The order matters: handles reach into the rectangle and over its edges, so they are tested first
// and the inside last.
int CContactImageCoolClipRectEx::HitTest(int x, int y) {
  if (HandleAt(x, y) != -1)
    return kHitHandle;
  if (EdgeOf(x, y) != -1)
    return kHitEdge;
  if (PtInClip(x, y))
    return kHitInside;
  return kHitNone;
}

BOOL CContactImageCoolClipRectEx::PtInClip(int x, int y) {
  if (m_rc.right <= m_rc.left || m_rc.bottom <= m_rc.top)
    return FALSE;
  return x >= m_rc.left && x < m_rc.right && y >= m_rc.top && y < m_rc.bottom;
}

void CContactImageCoolClipRectEx::BeginResize(int x, int y) {
  // With nothing shown, a new rectangle of one pixel starts at the pointer. Handle 4, the bottom
  // right, becomes active with the top left as anchor, so the drag pulls it open.
  if (!m_bShown) {
    SetClipRect(x, y, x + 1, y + 1);
    m_nActive = 4;
    m_anchor = POINT{x, y};
  } else {
    const int hit = HitTest(x, y);
    bool known = true;
    if (hit == kHitHandle) {
      m_nActive = HandleAt(x, y);
    } else if (hit == kHitEdge) {
      // Turns edge 1..4 into the middle handle of that side, so dragging an edge equals dragging
      // its handle.
      static const int kMiddle[] = {1, 3, 5, 7};
      m_nActive = kMiddle[EdgeOf(x, y) - 1];
    } else {
      known = false;
    }
    if (known) {
      // The anchor is the point that stays still, opposite the active handle. For a side handle
      // only one of its coordinates is used.
      switch (m_nActive) {
        case 0:
        case 1:
          m_anchor = POINT{m_rc.right, m_rc.bottom};
          break;
        case 2:
        case 3:
          m_anchor = POINT{m_rc.left, m_rc.bottom};
          break;
        case 4:
        case 5:
          m_anchor = POINT{m_rc.left, m_rc.top};
          break;
        case 6:
        case 7:
          m_anchor = POINT{m_rc.right, m_rc.top};
          break;
        default:
          break;
      }
    }
  }
  m_bResizing = TRUE;
}

void CContactImageCoolClipRectEx::ResizeTo(int x, int y) {
  m_bShown = TRUE;
  switch (m_nActive) {
    case 1:
      x = m_rc.left;
      break;
    case 5:
      x = m_rc.right;
      break;
    case 3:
      y = m_rc.top;
      break;
    case 7:
      y = m_rc.bottom;
      break;
    default:
      break;
  }
  // An all-zero rectangle, as Reset leaves it, has nothing to resize.
  if (m_rc.left == 0 && m_rc.top == 0 && m_rc.right == 0 && m_rc.bottom == 0)
    return;
  const RECT old = m_rc;
  const int ax = m_anchor.x, ay = m_anchor.y;
  // Sizes keep the 100:100 proportion of a head picture.
  auto ratio = [](int size) { return size * 100 / 100; };
  RECT r = m_rc;
  switch (m_nActive) {
    case 0:
    case 4: {
      // The side length follows x alone; y is ignored. With the anchor at (10,10), x = 60 gives
      // 10,10..60,60, and x = 0 flips the square over the anchor to 0,0..10,10.
      const int d = ratio(x - ax);
      if (x <= ax)
        r = RECT{x, ay + d, ax, ay};
      else
        r = RECT{ax, ay, x, ay + d};
      break;
    }
    case 2:
    case 6: {
      // The other diagonal needs the opposite sign. With the anchor at the bottom left (10,60), x
      // = 50 gives d = -40 and the square 10,20..50,60.
      const int d = ratio(ax - x);
      if (x <= ax)
        r = RECT{x, ay, ax, ay + d};
      else
        r = RECT{ax, ay + d, x, ay};
      break;
    }
    case 1:
    case 5: {
      // The height follows the pointer and the width grows evenly around the old centre. For
      // 10..60 the centre is 35; a height of 60 gives 5..65. An odd height loses one pixel in the
      // width.
      const int c = r.left + (r.right - r.left) / 2;
      r.top = std::min(y, ay);
      r.bottom = std::max(y, ay);
      const int h = ratio(r.bottom - r.top) / 2;
      r.left = c - h;
      r.right = c + h;
      break;
    }
    case 3:
    case 7: {
      const int c = r.top + (r.bottom - r.top) / 2;
      r.left = std::min(x, ax);
      r.right = std::max(x, ax);
      const int h = ratio(r.right - r.left) / 2;
      r.top = c - h;
      r.bottom = c + h;
      break;
    }
    default:
      NVAssert(L"FALSE", L"customhead\\ContactImageCoolClipRectEx", 624);
      break;
  }
  const SIZE size = m_pHost ? m_pHost->ControlSize() : SIZE{0, 0};
  // The new rectangle is taken whole or not at all. A drag past the border keeps the last one that
  // fitted instead of being cut, and both sides must be larger than the minimum, not equal.
  // Without a host the size is 0, so nothing fits.
  const bool fits = r.bottom - r.top > m_nMinHeight && r.right - r.left > m_nMinWidth && r.left >= 0 &&
                    r.top >= 0 && r.right <= size.cx && r.bottom <= size.cy;
  m_rc = fits ? r : old;
  LayoutHandles();
}

void CContactImageCoolClipRectEx::BeginMove(int x, int y) {
  m_anchor = POINT{x, y};
  m_bMoving = TRUE;
}

// Shifts by the distance since the last call, as the anchor follows the pointer. After a push
// against a border, the rectangle therefore moves back as soon as the pointer turns round.
void CContactImageCoolClipRectEx::MoveTo(int x, int y) {
  if (!m_bMoving || (x == m_anchor.x && y == m_anchor.y))
    return;
  m_bShown = TRUE;
  Shift(m_rc, x - m_anchor.x, y - m_anchor.y);
  const SIZE size = m_pHost ? m_pHost->ControlSize() : SIZE{0, 0};
  if (m_rc.left < 0)
    Shift(m_rc, -m_rc.left, 0);
  if (m_rc.top < 0)
    Shift(m_rc, 0, -m_rc.top);
  // In a control 100 wide, 80..120 is shifted back to 60..100 at full size. This comes after the
  // left check, so for a rectangle wider than the control the right edge wins.
  if (m_rc.right > size.cx)
    Shift(m_rc, size.cx - m_rc.right, 0);
  if (m_rc.bottom > size.cy)
    Shift(m_rc, 0, size.cy - m_rc.bottom);
  m_anchor = POINT{x, y};
  LayoutHandles();
}

// Ends a running gesture without keeping it and clears the rectangle, anchor and handles. The
// minimum size remains.
void CContactImageCoolClipRectEx::Reset() {
  if (m_bResizing)
    EndResize(FALSE);
  if (m_bMoving)
    EndMove(FALSE);
  Hide();
  m_rc = RECT{};
  m_anchor = POINT{0, 0};
  m_nActive = 0;
  for (CContactImageCoolDot& d : m_dots) {
    d.x = d.y = 0;
    d.hit = RECT{};
  }
}

POINT CContactImageCoolClipRectEx::ToControl(POINT screen) {
  const POINT origin = m_pHost ? m_pHost->ScreenOrigin() : POINT{0, 0};
  return POINT{screen.x - origin.x, screen.y - origin.y};
}

int CContactImageCoolClipRectEx::OnLButtonDown(POINT screen) {
  const POINT p = ToControl(screen);
  const int hit = HitTest(p.x, p.y);
  if (hit == kHitInside)
    BeginMove(p.x, p.y);
  else if (hit == kHitHandle || hit == kHitEdge)
    BeginResize(p.x, p.y);
  else
    return 0;
  // Capture is taken only when a gesture has begun, so its moves and release arrive even outside
  // the control.
  if (m_pHost)
    m_pHost->SetCapture(true);
  return 0;
}

int CContactImageCoolClipRectEx::OnMouseMove(POINT screen) {
  const POINT p = ToControl(screen);
  if (m_bResizing) {
    ResizeTo(p.x, p.y);
    if (m_pHost)
      m_pHost->Repaint();
    return 0;
  }
  if (m_bMoving) {
    const RECT parent = m_pHost ? m_pHost->ParentClientRect() : RECT{};
    // A move stands still while the pointer is outside this area, and 1 tells the caller that it
    // was not followed. Resizing needs no such test because ResizeTo refuses what does not fit.
    if (!Holds(parent, p))
      return 1;
    MoveTo(p.x, p.y);
    if (m_pHost)
      m_pHost->Repaint();
  }
  return 0;
}

int CContactImageCoolClipRectEx::OnLButtonUp() {
  if (m_bResizing)
    EndResize(TRUE);
  else if (m_bMoving)
    EndMove(TRUE);
  else
    return 0;
  // The gesture is over and the capture released before the event goes out, so its receiver sees
  // the final rectangle. A release without a gesture sends nothing.
  if (m_pHost) {
    m_pHost->SetCapture(false);
    m_pHost->FireEvent(kEventChanged);
  }
  return 0;
}

int CContactImageCoolClipRectEx::CursorFor(POINT screen) {
  if (!m_bShown)
    return kArrow;
  const POINT p = ToControl(screen);
  switch (HitTest(p.x, p.y)) {
    case kHitHandle:
      // Slots 0 to 7 belong to the handles and slot 8 to the inside. The index cannot be -1, since
      // HitTest has just found a handle at this point.
      return m_cursors[HandleAt(p.x, p.y)];
    case kHitEdge: {
      const int edge = EdgeOf(p.x, p.y);
      return edge == 1 || edge == 3 ? kSizeNS : kSizeWE;
    }
    case kHitInside:
      return m_cursors[8];
    default:
      return kArrow;
  }
}

void CContactImageCoolClipRectEx::Paint(IClipPainter* painter) {
  if (!painter || m_rc.right <= m_rc.left || m_rc.bottom <= m_rc.top)
    return;
  const POINT origin = m_pHost ? m_pHost->ClientOrigin() : POINT{0, 0};
  // Works on a copy, so the stored rectangle stays in control coordinates.
  RECT r = m_rc;
  Shift(r, origin.x, origin.y);
  painter->Outline(r, kColour);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const POINT points[8] = {{r.left, r.top},     {cx, r.top},     {r.right, r.top}, {r.right, cy},
                           {r.right, r.bottom}, {cx, r.bottom}, {r.left, r.bottom}, {r.left, cy}};
  // The squares have the same size as the hit areas, so what is seen is what can be grabbed.
  for (const POINT& p : points)
    painter->Fill(RECT{p.x - 2, p.y - 2, p.x + 2, p.y + 2}, kColour);
  // A painted rectangle counts as shown, so one set by SetClipRect gets its cursors, and a press
  // on a handle resizes it instead of starting a new one.
  m_bShown = TRUE;
}
