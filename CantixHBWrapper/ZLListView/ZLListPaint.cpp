// The grouped list's painting and scrolling: row backgrounds in a cached canvas behind the item frames (shifted,
// not repainted, after a plain scroll), owner-drawn heads and rows, the scroll bar in step with the position,
// and smooth wheel scrolling on the engine timer.
#include <CantixHBWrapper/ZLList.h>
#include <win/thread.h>

#include <algorithm>
#include <cmath>

namespace {

// One throttle for every grouped list of the process (UI thread).
DWORD g_lastThumbTrack = 0;
// Lets the first track through at once, since a time of 0 alone could not tell never from just
// after system start.
bool g_thumbTracked = false;

bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool PointIn(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

HRESULT CZLList::OnTimer(UINT id) {
  if (id == kSmoothTimer)
    SmoothTick();
  else if (id == kBandTimer)
    AutoScrollTick();
  return S_OK;
}

// ---- the canvas ----

HRESULT CZLList::OnViewSize(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  // The canvas must match the view's size, so it is rebuilt on a change; an unchanged size keeps
  // it along with its painted rows.
  SIZE s{0, 0};
  if (view_)
    view_->get_Size(&s);
  if (s.cx == canvasSize_.cx && s.cy == canvasSize_.cy)
    return S_OK;
  if (canvas_)
    DeleteCanvas(canvas_);
  canvas_ = CreateCanvas(s.cx, s.cy, nullptr);
  if (canvas_)
    SetCanvasFilter(canvas_, PK_FILTER_ALPHA, s.cx, s.cy, 0);
  canvasSize_ = s;
  // The view may be laid out after the list's own size message: what is in view depends on it.
  Relayout(-1);
  return S_OK;
}

HRESULT CZLList::OnViewQuery(tagBaseArg*, BOOL* handled, LRESULT* result, BOOL*) {
  if (handled)
    *handled = TRUE;
  if (result)
    *result = 0;
  return S_OK;
}

HRESULT CZLList::OnViewShowChange(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  HoverChange(-1);
  return S_OK;
}

// Draws into the cached canvas first and then blends that onto the target. After a plain scroll
// the pixels still in view are shifted and just the uncovered strip is painted anew.
HRESULT CZLList::OnViewRender(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  const HPKCANVAS target = static_cast<HPKCANVAS>(arg->p1);
  // Before the first size message there is nothing to paint into.
  if (!canvas_ || !target)
    return S_OK;
  RECT dirty{0, 0, 0, 0};
  GetClipBox(GetCanvasHandle(target), &dirty);
  RECT blend = dirty;
  const int w = canvasSize_.cx, h = canvasSize_.cy;
  if (scrollPaint_) {
    // The height shared by the old and new positions. With a view of 300 going from 100 to 140 it
    // is 260: the canvas moves up by 40 and the strip from 259 to 300 is repainted, one line more
    // than uncovered. Scrolling back up repaints 0 to 41.
    const int overlap = std::min(lastPaintY_ + h, scrollY_ + h) - std::max(lastPaintY_, scrollY_);
    if (overlap > 0) {
      CanvasScroll(canvas_, 0, lastPaintY_ - scrollY_);
      const int top = lastPaintY_ < scrollY_ ? overlap - 1 : 0;
      const int height = h - overlap;
      dirty = RECT{0, top, w, top + height + 1};
    }
    // A shift changes each pixel on screen, so the whole view is blended even though little was
    // painted.
    blend = RECT{0, 0, w, h};
  }
  // The canvas keeps its pixels between renders, so the region is cleared first or old rows would
  // show through.
  FillSolidRectEx(canvas_, 0, &dirty, 0);
  const int content = ContentHeight();
  if (blend.bottom - blend.top > content)
    blend.bottom = blend.top + content;
  PaintRows(canvas_, dirty);
  // Recorded after painting, because the next shift is measured from what the canvas really holds.
  lastPaintX_ = scrollX_;
  lastPaintY_ = scrollY_;
  BlendCanvas(target, &blend, canvas_, 255);
  return S_OK;
}

void CZLList::PaintRows(HPKCANVAS canvas, const RECT& dirty) {
  if (first_ >= end_)
    return;
  CComPtr<IHBElement> self;
  Control::get_Object(&self.p);
  CComQIPtr<IHBFrame> own(self.p);
  const int w = canvasSize_.cx;
  long long top = firstOffset_;
  for (int r = NextShown(first_, end_); r < end_; r = NextShown(r + 1, end_)) {
    const int h = RowHeight(r);
    RECT rc{-scrollX_, static_cast<LONG>(top), -scrollX_ + w, static_cast<LONG>(top + h)};
    // Advanced before the dirty test, so skipped rows still push the following ones down.
    top += h;
    if (!Meets(rc, dirty))
      continue;
    const bool selected = IsSelected(r);
    if (IsHead(r)) {
      if (sink_) {
        ZLListHeadDraw head{
            r, canvas, rc.left, rc.top, rc.right, rc.bottom, static_cast<BYTE>(selected), r == hoverRow_};
        sink_->OnDrawHead(&head);
      }
      continue;
    }
    FillSolidRectEx(canvas, 0, &rc, 0);
    ZLListDrawItemArg draw{};
    draw.uMsg = ZLLISTMSG_DRAWITEM;
    draw.uHeader = 1;
    draw.p1 = static_cast<LONG_PTR>(canvas);
    draw.p2 = rc.left;
    draw.p3 = rc.top;
    draw.p4 = rc.right;
    draw.bottom = rc.bottom;
    draw.row = r;
    draw.selected = selected;
    draw.hover = r == hoverRow_;
    BOOL handled = FALSE;
    LRESULT result = 0;
    // The owner may draw the row itself; if it reports that it did, the standard backgrounds are
    // left out.
    if (own && SUCCEEDED(Util::HB::DispatchFrameMsg(own, &draw, &handled, &result)) && handled)
      continue;
    if (selected && bgSelect_) {
      bgSelect_->Draw(canvas, &rc, 255);
      continue;
    }
    // Order matters: the even or odd background lies at the bottom, the highlight above it and the
    // hover on top. A selected row with its own background has already left the loop body.
    if (IHBDraw* parity = r % 2 == 0 ? bgEven_.p : bgOdd_.p)
      parity->Draw(canvas, &rc, 255);
    if (r == highlightRow_ && bgHighlight_)
      bgHighlight_->Draw(canvas, &rc, 255);
    if (r == hoverRow_ && !selected && bgMouseOver_)
      bgMouseOver_->Draw(canvas, &rc, 255);
  }
}

// ---- the scroll bar ----

bool CZLList::BarHidden() {
  // Starts as TRUE, so a missing bar counts as hidden, and OnMessage then scrolls nothing on the
  // wheel.
  BOOL hidden = TRUE;
  if (scrollBar_)
    scrollBar_->get_Hidden(&hidden);
  return hidden != FALSE;
}

bool CZLList::CursorInList() {
  POINT c{0, 0};
  GetCursorPos(&c);
  RECT s{0, 0, 0, 0};
  Control::get_ScreenRect(&s);
  return PointIn(s, c);
}

bool CZLList::HoverInList() {
  CComPtr<IHBWin> window;
  Control::get_Window(&window);
  CComPtr<IHBElement> hover;
  if (!window || FAILED(window->get_HoverElement(&hover)) || !hover)
    return false;
  CComPtr<IHBElement> self;
  Control::get_Object(&self.p);
  for (CComPtr<IHBElement> cur = hover; cur;) {
    if (cur == self)
      return true;
    CComPtr<IHBElement> parent;
    cur->get_Parent(&parent);
    cur = parent;
  }
  return false;
}

void CZLList::UpdateScrollBar() {
  if (!scrollBar_)
    return;
  const long long H = ContentHeight(), V = ViewHeight();
  // Content that fits needs no bar. Leaving here also keeps H and H - V above zero for the
  // divisions below.
  if (totalRows_ <= 0 || H <= V) {
    scrollBar_->put_Hidden(TRUE);
    return;
  }
  const long long L = V * V / H;
  thumbLength_ = static_cast<int>(L);
  const long long line = V / totalRows_;
  scrollBar_->put_LineStep(static_cast<LONG>(line > 0 ? line : 1));
  // The bar works in view pixels. With H 1000 and V 200 the thumb is 200 * 200 / 1000 = 40 long,
  // and scrollY_ 400 puts it at 160 * 400 / 800 = 80. ScrollFromBar reverses this and needs the
  // stored thumbLength_.
  const long long P = (V - L) * scrollY_ / (H - V);
  scrollBar_->put_Range(0, static_cast<LONG>(V));
  scrollBar_->put_ThumbLength(static_cast<LONG>(L));
  scrollBar_->put_ThumbPos(static_cast<LONG>(P));
  bool show = true;
  if (barOnHover_)
    show = HoverInList() || CursorInList();
  else if (barAutoHide_)
    show = CursorInList();
  scrollBar_->put_Hidden(show ? FALSE : TRUE);
  RECT m{0, 0, 0, 0};
  scrollBar_->get_Margin(&m);
  m.bottom = 0;
  scrollBar_->put_Margin(m);
}

STDMETHODIMP CZLList::ShowScrollBar(BOOL show) {
  if (!scrollBar_)
    return S_OK;
  const bool on = show && ContentHeight() > ViewHeight();
  scrollBar_->put_Hidden(on ? FALSE : TRUE);
  return S_OK;
}

void CZLList::PointerShowBar(UINT message) {
  if (message == HBMSG_MOUSEENTER)
    ShowScrollBar(TRUE);
  else if (message == HBMSG_MOUSELEAVE) {
    if (!CursorInList())
      ShowScrollBar(HoverInList());
  } else if (message == HBMSG_FOCUS) {
    ShowScrollBar(CursorInList());
  }
}

void CZLList::ScrollFromBar() {
  if (!scrollBar_)
    return;
  LONG p = 0, lo = 0, hi = 0;
  scrollBar_->get_ThumbPos(&p);
  scrollBar_->get_Range(&lo, &hi);
  const long long H = ContentHeight(), V = ViewHeight(), L = thumbLength_;
  // At the end of the track the position is set directly, since the rounded division could stop
  // short of the last pixels.
  if (p + L == hi - lo)
    scrollY_ = static_cast<int>(H - V);
  else if (V - L > 0)
    scrollY_ = static_cast<int>(static_cast<long long>(p) * (H - V) / (V - L));
  HoverChange(-1);
  LayoutPass(-1);
  InvalidateView();
}

HRESULT CZLList::OnBarScroll(INVData*) {
  ScrollFromBar();
  return S_OK;
}

// Limits relayouts to one per 200 ms while the thumb is dragged; OnBarScroll has no such limit.
// The unsigned subtraction stays right when the tick count wraps.
HRESULT CZLList::OnBarTrack(INVData*) {
  const DWORD now = GetTickCount();
  if (g_thumbTracked && now - g_lastThumbTrack < 200)
    return S_OK;
  g_thumbTracked = true;
  g_lastThumbTrack = now;
  ScrollFromBar();
  return S_OK;
}

// ---- the wheel ----

void CZLList::InitWheelState() {
  if (wheelInit_)
    return;
  steps_ = 0;
  distance_ = 0;
  velocity_ = 0;
  wheelInit_ = true;
}

void CZLList::StopSmooth() {
  steps_ = 0;
  distance_ = 0;
  velocity_ = decel_ = 0;
  // The value 2 means that no animation runs; 1 and 0 are the two wheel directions.
  direction_ = 2;
  NVTimer::EraseTimerCallback(timer_.get(), kSmoothTimer);
}

void CZLList::WheelScroll(int delta) {
  if (delta == 0)
    return;
  InitWheelState();
  // A notch of 120 moves three wheel steps: with wheelStep_ 20 that is 60 pixels. A tiny delta
  // that rounds to 0 is dropped.
  const int d = static_cast<int>(static_cast<long long>(delta) * wheelStep_ * 3 / 120);
  if (d == 0)
    return;
  steps_ = std::min(steps_ + 2, 5);
  const int wanted = delta > 0 ? 1 : 0;
  if (direction_ == 2) {
    direction_ = wanted;
    distance_ = d;
    steps_ = 2;
  } else if (direction_ == wanted) {
    distance_ += d;
  } else {
    // A notch the other way stops the animation where it is.
    steps_ = 0;
    distance_ = 0;
    direction_ = 2;
  }
  if (direction_ == 2 || steps_ == 0)
    return;
  // Speed falls evenly to zero over the steps. One notch of 60 pixels in 2 steps gives a
  // deceleration of 30 and a first speed of 60; a second notch before the first tick makes it 120
  // in 4 steps, so 15 and again 60.
  decel_ = 2.0 * distance_ / (static_cast<double>(steps_) * steps_);
  velocity_ = steps_ * decel_;
  NVTimer::EraseTimerCallback(timer_.get(), kSmoothTimer);
  NVTimer::SetInterval(10, timer_.get(), kSmoothTimer);
}

void CZLList::SmoothTick() {
  if (steps_ != 0) {
    // Whole pixels are scrolled while velocity_ keeps its fraction. A positive speed lowers
    // scrollY_, so it moves towards the top.
    const int v = static_cast<int>(std::trunc(velocity_));
    distance_ -= v;
    SetScrollPos(scrollY_ - v);
    // Reaching either end stops the animation at once, as further ticks could not move the list.
    if (scrollY_ == 0 || scrollY_ == ContentHeight() - ViewHeight()) {
      StopSmooth();
      return;
    }
    velocity_ -= decel_;
    // Ends before the speed would reach zero or change sign. Absolute values are compared because
    // both numbers are negative when scrolling down.
    if (std::fabs(decel_) >= std::fabs(velocity_))
      steps_ = 0;
    else
      --steps_;
    if (steps_ != 0)
      return;
  }
  StopSmooth();
}
