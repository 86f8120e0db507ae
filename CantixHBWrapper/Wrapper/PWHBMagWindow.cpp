/*
 * Makes registered windows snap to one another and to the desktop work area while one is dragged
 * or sized. m_windows owns one heap record per window; m_moving and m_standing only borrow those
 * pointers. Button-down sorts the records into the two arrays, each position change shifts the
 * moving group, measures the snap distance and writes the result into the message, and button-up
 * empties the arrays. Sizing builds the arrays afresh. The message handlers share m_nReentry, so a
 * message nested inside another handler is ignored.
 */
#include <CantixCommon/CUtil.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/PWHBMagWindow.h>

#include <algorithm>
#include <cstdlib>

CPWHBMagWindow g_PWHBMagWindow;

namespace {

// a < b < c or c < b < a.
bool Mid(LONG a, LONG b, LONG c) {
  return (a < b && b < c) || (c < b && b < a);
}

void Offset(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

}  // namespace

// Marks a handler as running. Only the instance that found the counter at 0 raises and later
// lowers it, so a nested handler tests false and returns without touching the arrays the outer one
// is walking.
class CPWHBMagWindow::Entry {
 public:
  explicit Entry(int& counter) : counter_(counter), entered_(counter == 0) {
    if (entered_)
      ++counter_;
  }
  ~Entry() {
    if (entered_)
      --counter_;
  }
  explicit operator bool() const { return entered_; }

 private:
  int& counter_;
  bool entered_;
};

// The work area gets a record outside m_windows, so ReadAllRects does not refresh it and the
// destructor frees it separately.
CPWHBMagWindow::CPWHBMagWindow() {
  m_pDesktop = new tagWindowInfo{GetDesktopWindow(), RECT{0, 0, 0, 0}};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &m_pDesktop->rect, 0);
}

CPWHBMagWindow::~CPWHBMagWindow() {
  ClearArrays();
  for (auto& [hwnd, info] : m_windows)
    delete info;
  m_windows.clear();
  delete m_pDesktop;
  m_pDesktop = nullptr;
  m_hMainWnd = nullptr;
}

void CPWHBMagWindow::AddChildWindow(HWND hwnd) {
  if (!hwnd || m_windows.count(hwnd))
    return;
  auto* info = new tagWindowInfo{hwnd, RECT{0, 0, 0, 0}};
  GetWindowRect(hwnd, &info->rect);
  m_windows[hwnd] = info;
}

void CPWHBMagWindow::DeleteChildWindow(HWND hwnd) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end())
    return;
  tagWindowInfo* info = it->second;
  // A drag in progress must not keep pointing at the record.
  std::erase(m_moving, info);
  std::erase(m_standing, info);
  delete info;
  m_windows.erase(it);
  if (m_hMainWnd == hwnd)
    m_hMainWnd = nullptr;
}

void CPWHBMagWindow::SetMainWindow(HWND hwnd) {
  if (!hwnd) {
    m_hMainWnd = nullptr;
    return;
  }
  if (hwnd == m_hMainWnd)
    return;
  m_hMainWnd = hwnd;
  AddChildWindow(hwnd);
}

void CPWHBMagWindow::UpdateWindowPos(HWND hwnd) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end())
    return;
  if (!it->second) {
    m_windows.erase(it);
    return;
  }
  GetWindowRect(hwnd, &it->second->rect);
}

// ---- predicates ---------------------------------------------------------------------------------------------------

bool CPWHBMagWindow::Visible(const tagWindowInfo* info) const {
  // The work area stands for the desktop, which is always shown.
  return info && (info == m_pDesktop || IsWindowVisible(info->hWnd));
}

// Compares vertical spans, the condition for snapping along x. Each span is widened by m_nSnap,
// and both directions are tested so that one span enclosing the other counts. With a snap of 10,
// spans 100-200 and 205-300 match because 205 lies between 90 and 210.
bool CPWHBMagWindow::IsXIntersect(const tagWindowInfo* a, const tagWindowInfo* b) const {
  if (!a || !b)
    return false;
  const RECT &p = a->rect, &q = b->rect;
  int s = m_nSnap;
  return Mid(p.top - s, q.top, p.bottom + s) || Mid(p.top - s, q.bottom, p.bottom + s) ||
         Mid(q.top - s, p.top, q.bottom + s) || Mid(q.top - s, p.bottom, q.bottom + s);
}

bool CPWHBMagWindow::IsYIntersect(const tagWindowInfo* a, const tagWindowInfo* b) const {
  if (!a || !b)
    return false;
  const RECT &p = a->rect, &q = b->rect;
  int s = m_nSnap;
  return Mid(p.left - s, q.left, p.right + s) || Mid(p.left - s, q.right, p.right + s) ||
         Mid(q.left - s, p.left, q.right + s) || Mid(q.left - s, p.right, q.right + s);
}

// Edges must be exactly equal here, with no tolerance, so the result depends on freshly read
// rectangles.
bool CPWHBMagWindow::IsMagneticly(const tagWindowInfo* a, const tagWindowInfo* b) const {
  if (!a || !b)
    return false;
  const RECT &p = a->rect, &q = b->rect;
  if (IsXIntersect(a, b) &&
      (p.left == q.left || p.left == q.right || p.right == q.left || p.right == q.right))
    return true;
  return IsYIntersect(a, b) && (p.top == q.top || p.top == q.bottom || p.bottom == q.top || p.bottom == q.bottom);
}

// ---- arrays -------------------------------------------------------------------------------------------------------

void CPWHBMagWindow::ReadAllRects() {
  for (auto& [hwnd, info] : m_windows)
    if (info)
      GetWindowRect(hwnd, &info->rect);
}

void CPWHBMagWindow::ClearArrays() {
  m_moving.clear();
  m_standing.clear();
}

// Maximised windows join neither array. Only dragging the main window takes attached windows
// along; any other window moves alone.
void CPWHBMagWindow::CalcMovingAndStandingArrayByMoving(HWND hwnd) {
  ClearArrays();
  for (auto& [h, info] : m_windows) {
    if (!info || IsZoomed(h))
      continue;
    (h == hwnd ? m_moving : m_standing).push_back(info);
  }
  if (hwnd == m_hMainWnd)
    CalcMagneticlyWindows();
  // Added after the grouping, otherwise a main window touching the work area's edge could pull the
  // desktop record into m_moving.
  m_standing.push_back(m_pDesktop);
}

// Grows the moving group until nothing more touches it: if B touches the main window and C touches
// B, both come along. The scan restarts after each transfer because push_back and erase have
// changed the arrays, and it ends since every transfer shrinks m_standing. A hidden window other
// than the main one can join but does not pull in others.
void CPWHBMagWindow::CalcMagneticlyWindows() {
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = 0; i < m_moving.size() && !moved; ++i) {
      tagWindowInfo* m = m_moving[i];
      if (m->hWnd != m_hMainWnd && !IsWindowVisible(m->hWnd))
        continue;
      for (auto it = m_standing.begin(); it != m_standing.end(); ++it) {
        if (IsMagneticly(m, *it)) {
          m_moving.push_back(*it);
          m_standing.erase(it);
          moved = true;
          break;
        }
      }
    }
  }
}

// The result is how far the group lies past the edge, so the caller subtracts it. With a snap of
// 10, a moving left edge at 108 against a standing right edge at 100 gives 8, and moving by -8
// closes the gap.
void CPWHBMagWindow::CalcMinOffsetByMoving(int* dx, int* dy) const {
  *dx = *dy = 0;
  int s = m_nSnap;
  for (tagWindowInfo* m : m_moving) {
    for (tagWindowInfo* c : m_standing) {
      if (!Visible(m) || !Visible(c))
        continue;
      const RECT &a = m->rect, &b = c->rect;
      if (IsXIntersect(c, m))
        for (LONG d : {a.left - b.left, a.left - b.right, a.right - b.left, a.right - b.right})
          if (std::abs(d) < s)
            *dx = d;
      if (IsYIntersect(c, m))
        for (LONG d : {a.top - b.top, a.top - b.bottom, a.bottom - b.top, a.bottom - b.bottom})
          if (std::abs(d) < s)
            *dy = d;
    }
  }
}

void CPWHBMagWindow::OffsetMoving(int dx, int dy) {
  if (dx == 0 && dy == 0)
    return;
  for (tagWindowInfo* m : m_moving)
    Offset(m->rect, dx, dy);
}

void CPWHBMagWindow::UpdateOtherMovingWindows(HWND hwnd) {
  for (tagWindowInfo* m : m_moving) {
    // The system places this window itself, from the WINDOWPOS that the handler fills in.
    if (m->hWnd == hwnd)
      continue;
    const RECT& r = m->rect;
    CUtil::MusicSetWindowPos(m->hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_NOZORDER | SWP_NOACTIVATE, L"CPWHBMagWindow::UpdateOtherMovingWindows");
  }
}

// Moves the group without snapping, as SWP_NOSENDCHANGING suppresses the message that would
// trigger it. A maximised main window is absent from m_moving, so nothing moves.
void CPWHBMagWindow::MoveMainWindow(int x, int y) {
  auto main = m_windows.find(m_hMainWnd);
  if (!m_hMainWnd || main == m_windows.end() || !main->second)
    return;
  ReadAllRects();
  CalcMovingAndStandingArrayByMoving(m_hMainWnd);
  OffsetMoving(x - main->second->rect.left, y - main->second->rect.top);
  for (tagWindowInfo* m : m_moving) {
    const RECT& r = m->rect;
    CUtil::MusicSetWindowPos(m->hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING, L"CPWHBMagWindow::MoveMainWindow");
  }
}

// ---- the messages -------------------------------------------------------------------------------------------------

void CPWHBMagWindow::PutInFunction_OnLButtonDown(HWND hwnd) {
  Entry entry(m_nReentry);
  if (!entry)
    return;
  ClearArrays();
  // Grouping compares exact edges, so the rectangles are read first. The position handler does not
  // read them again during the drag.
  ReadAllRects();
  CalcMovingAndStandingArrayByMoving(hwnd);
}

void CPWHBMagWindow::PutInFunction_OnLButtonUp(HWND) {
  Entry entry(m_nReentry);
  if (!entry)
    return;
  ClearArrays();
}

void CPWHBMagWindow::PutInFunction_OnWindowPosChanging(HWND hwnd, WINDOWPOS* pos) {
  Entry entry(m_nReentry);
  if (!entry)
    return;
  if (!pos) {
    hbwrapper::Assert(L"lpwndpos", L"PWHBMagWindow", __LINE__);
    return;
  }
  if (IsIconic(hwnd) || IsZoomed(hwnd) || (pos->flags & SWP_NOMOVE))
    return;
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end() || !it->second || (m_moving.empty() && m_standing.empty()))
    return;
  tagWindowInfo* r = it->second;
  // The records hold the last snapped place, so the group first goes to the requested one and is
  // then snapped. With a snap of 10, a left edge recorded at 100, a request for 93 and a standing
  // edge at 90, it goes to 93, measures 3 and ends at 90.
  OffsetMoving(pos->x - r->rect.left, pos->y - r->rect.top);
  int dx = 0, dy = 0;
  CalcMinOffsetByMoving(&dx, &dy);
  OffsetMoving(-dx, -dy);
  UpdateOtherMovingWindows(hwnd);
  pos->x = r->rect.left;
  pos->y = r->rect.top;
}

void CPWHBMagWindow::PutInFunction_OnSizing(HWND hwnd, UINT edge, RECT* rc) {
  Entry entry(m_nReentry);
  if (!entry)
    return;
  if (!rc) {
    hbwrapper::Assert(L"pRect", L"PWHBMagWindow", __LINE__);
    return;
  }
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end() || !it->second)
    return;
  ReadAllRects();
  ClearArrays();
  for (auto& [h, info] : m_windows) {
    if (!info || !IsWindowVisible(h) || IsZoomed(h))
      continue;
    (h == hwnd ? m_moving : m_standing).push_back(info);
  }
  m_standing.push_back(m_pDesktop);
  tagWindowInfo* w = it->second;
  // The proposed rectangle replaces the one just read from the screen; calling ReadAllRects after
  // this point would undo it.
  w->rect = *rc;
  bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
  bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
  int dx = 0, dy = 0, s = m_nSnap;
  for (tagWindowInfo* m : m_moving) {
    for (tagWindowInfo* c : m_standing) {
      if (!Visible(m) || !Visible(c))
        continue;
      const RECT &a = m->rect, &b = c->rect;
      if (IsXIntersect(c, m)) {
        LONG edgeX = left ? a.left : a.right;
        if (left || right)
          for (LONG d : {edgeX - b.left, edgeX - b.right})
            if (std::abs(d) < s)
              dx = d;
      }
      if (IsYIntersect(c, m)) {
        LONG edgeY = top ? a.top : a.bottom;
        if (top || bottom)
          for (LONG d : {edgeY - b.top, edgeY - b.bottom})
            if (std::abs(d) < s)
              dy = d;
      }
    }
  }
  // Just the dragged edge shifts: a right edge at 503 near a standing edge at 500 gives dx 3 and
  // becomes 500, while the left edge stays.
  if (left) {
    w->rect.left -= dx;
    rc->left -= dx;
  } else if (right) {
    w->rect.right -= dx;
    rc->right -= dx;
  }
  if (top) {
    w->rect.top -= dy;
    rc->top -= dy;
  } else if (bottom) {
    w->rect.bottom -= dy;
    rc->bottom -= dy;
  }
}
