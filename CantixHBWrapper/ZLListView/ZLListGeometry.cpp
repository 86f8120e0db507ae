// The grouped list's geometry: content height, visible range, row rectangles, scroll position, bringing rows
// into view and hit testing. Heights are summed per group (a head, then its items when expanded), so every
// answer costs one walk over the groups, never over the rows.
#include <CantixHBWrapper/ZLList.h>

#include <algorithm>

namespace {

// Row sums are built in 64 bits and saturate here, so a very long list ends at INT_MAX instead of
// wrapping to a negative position.
int Clamp32(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

int CZLList::ViewHeight() {
  RECT r{0, 0, 0, 0};
  if (view_)
    view_->get_ClientRect(&r);
  return r.bottom - r.top;
}

int CZLList::ViewWidth() {
  RECT r{0, 0, 0, 0};
  if (view_)
    view_->get_ClientRect(&r);
  return r.right - r.left;
}

RECT CZLList::ViewScreenRect() {
  RECT r{0, 0, 0, 0};
  if (view_)
    view_->get_ScreenRect(&r);
  return r;
}

// The fast form is pure arithmetic: rows share one height, except that a highlighted row trades
// its normal height for its own. Ten rows of 20 with one highlighted at 50 give 9 * 20 + 50 = 230,
// before extraSpace_ is added below the last row.
int CZLList::ContentHeight() const {
  if (totalRows_ <= 0)
    return 0;
  if (FastForm()) {
    long long n = totalRows_ - hiddenMarks_;
    bool highlight = highlightRow_ >= 0 && highlightRow_ < totalRows_;
    long long h = highlight ? (n - 1) * normalHeight_ + highlightHeight_ : n * normalHeight_;
    return Clamp32(h + extraSpace_);
  }
  return Clamp32(static_cast<long long>(RowTop(totalRows_)) + extraSpace_);
}

// Gives a row's top in content pixels, before scrolling. Passing totalRows_ yields the height of
// all rows without extraSpace_, which ContentHeight relies on. With heads of 30 and items of 20,
// row 2 of an expanded first group starts at 30 + 1 * 20 = 50.
int CZLList::RowTop(int row) const {
  if (row <= 0)
    return 0;
  if (FastForm()) {
    long long top = static_cast<long long>(row) * normalHeight_;
    if (highlightRow_ >= 0 && highlightRow_ < row && highlightRow_ < totalRows_)
      top += highlightHeight_ - normalHeight_;
    return Clamp32(top);
  }
  long long acc = 0;
  for (size_t g = 0; g < groups_.size(); ++g) {
    const int s = starts_[g];
    if (s >= row || s >= totalRows_)
      break;
    // nRows counts the head as well as the items. Cutting at row makes the group holding it
    // contribute just the rows above it, while earlier groups contribute in full.
    const int upto = std::min({s + groups_[g].nRows, totalRows_, row});
    if (upto <= s)
      continue;
    acc += headHeight_;
    if (groups_[g].bExpand && upto > s + 1) {
      acc += static_cast<long long>(upto - s - 1) * normalHeight_;
      if (highlightRow_ > s && highlightRow_ < upto)
        acc += highlightHeight_ - normalHeight_;
    }
  }
  return Clamp32(acc);
}

// The inverse of RowTop: a row covers its top pixel but not its bottom one. totalRows_ is the
// answer for no row, whether y is negative, below the last row, or the list is empty, so callers
// must test for it before using the result as an index.
int CZLList::RowAtPixel(int y) const {
  if (y < 0 || totalRows_ <= 0)
    return totalRows_;
  if (FastForm()) {
    long long r;
    const bool highlight = highlightRow_ >= 0 && highlightRow_ < totalRows_;
    const long long hlTop = static_cast<long long>(highlightRow_) * normalHeight_;
    if (!highlight || y < hlTop)
      r = y / normalHeight_;
    else if (y < hlTop + highlightHeight_)
      r = highlightRow_;
    else
      r = highlightRow_ + 1 + (y - hlTop - highlightHeight_) / normalHeight_;
    // A pixel below the last row divides out to a number past the end; the cap turns it into the
    // no-row answer.
    return static_cast<int>(std::min<long long>(r, totalRows_));
  }
  long long acc = 0;
  for (size_t g = 0; g < groups_.size(); ++g) {
    const int s = starts_[g];
    if (s >= totalRows_)
      break;
    const int e = std::min(s + groups_[g].nRows, totalRows_);
    if (e <= s)
      continue;
    long long gh = headHeight_;
    const bool hl = highlightRow_ > s && highlightRow_ < e;
    if (groups_[g].bExpand && e > s + 1)
      gh += static_cast<long long>(e - s - 1) * normalHeight_ + (hl ? highlightHeight_ - normalHeight_ : 0);
    if (y < acc + gh) {
      long long local = y - acc;
      if (local < headHeight_)
        return s;
      local -= headHeight_;
      const int i0 = s + 1;
      if (hl) {
        const long long before = static_cast<long long>(highlightRow_ - i0) * normalHeight_;
        if (local < before)
          return static_cast<int>(i0 + local / normalHeight_);
        if (local < before + highlightHeight_)
          return highlightRow_;
        // With items of 20 and a highlighted one of 50 that starts 40 into the items, local 95
        // lies 95 - 40 - 50 = 5 pixels below it and so falls on the very next row.
        return static_cast<int>(highlightRow_ + 1 + (local - before - highlightHeight_) / normalHeight_);
      }
      return static_cast<int>(i0 + local / normalHeight_);
    }
    acc += gh;
  }
  return totalRows_;
}

// The rows-walk of the layout: the first row is the one whose height covers pixel Y (or, on a boundary, the row
// after it), the end the first row starting at or below Y + V.
void CZLList::ComputeVisibleRange(int y, int* first, int* end, int* offset) const {
  const int v = const_cast<CZLList*>(this)->ViewHeight();
  int f = 0, off = 0;
  if (y > 0) {
    // Looking at the pixel above the view tells a cut row from a boundary. With rows of 20, y 40
    // finds row 1 ending exactly there, so row 2 comes first at offset 0; y 45 finds row 2 and
    // starts it at offset -5.
    int q = RowAtPixel(y - 1);
    if (q >= totalRows_) {
      f = totalRows_;
      off = RowTop(totalRows_) - y;
    } else {
      int top = RowTop(q);
      int h = IsHidden(q) ? 0 : RowHeight(q);
      if (top + h == y) {
        f = q + 1;
        off = 0;
      } else {
        f = q;
        off = top - y;
      }
    }
  } else {
    off = -y;
  }
  int e = f;
  if (f < totalRows_ && v > 0) {
    long long target = static_cast<long long>(y) + v;
    if (RowTop(f) < target) {
      // The last pixel in view decides the end, which is exclusive. With y 45 and a view of 100
      // that pixel is 144, inside row 7, so the end is 8.
      int q = RowAtPixel(Clamp32(target - 1));
      e = q >= totalRows_ ? totalRows_ : q + 1;
    }
  }
  *first = f;
  *end = std::max(e, f);
  *offset = off;
}

void CZLList::ClampScroll() {
  const int h = ContentHeight(), v = ViewHeight();
  if (h <= v || scrollY_ < 0)
    scrollY_ = 0;
  else if (scrollY_ > h - v)
    scrollY_ = h - v;
  scrollX_ = 0;
}

// The rectangle is relative to the view, since the scroll position is subtracted. A positive part
// shifts it right by 100 pixels each, while the width stays that of the view. Hidden rows fail
// instead of giving an empty rectangle.
STDMETHODIMP CZLList::GetRowRect(int row, int part, RECT* rect) {
  if (!rect || row < 0 || row >= totalRows_ || IsHidden(row))
    return E_FAIL;
  rect->left = -scrollX_ + (part > 0 ? 100 * part : 0);
  rect->right = rect->left + ViewWidth();
  rect->top = RowTop(row) - scrollY_;
  rect->bottom = rect->top + RowHeight(row);
  return S_OK;
}

STDMETHODIMP CZLList::GetItemRect(int group, int item, BOOL head, RECT* rect) {
  int row = -1;
  if (!TripleToRow(group, item, head, &row))
    return E_FAIL;
  return GetRowRect(row, -1, rect);
}

STDMETHODIMP CZLList::SetScrollPos(int y) {
  y = std::max(y, 0);
  y = std::min(y, ContentHeight() - ViewHeight());
  if (y != scrollY_) {
    scrollY_ = y;
    // scrollPaint_ lets OnViewRender shift the cached canvas, so it is set just for a changed
    // position that Relayout has accepted.
    if (Relayout(-1))
      scrollPaint_ = true;
  }
  return S_OK;
}

// E_FAIL also means that the row was in view already and nothing moved. With first_ 10 and end_
// 20, a partial request accepts rows 10 to 19 as visible; a full one accepts 11 to 18, because the
// two edge rows may be cut off.
HRESULT CZLList::EnsureVisible(int row, BOOL partial) {
  if (row < 0)
    return E_FAIL;
  const long long p = partial ? 1 : 0;
  if (static_cast<long long>(first_) - p < row && row < static_cast<long long>(end_) - (1 - p))
    return E_FAIL;
  const int h = IsHidden(row) ? 0 : RowHeight(row);
  // A row below the first visible one is aligned to the bottom of the view, any other to the top,
  // which keeps the jump short.
  int y = row > first_ ? RowTop(row) + h - ViewHeight() : RowTop(row);
  SetScrollPos(y);
  scrollPaint_ = false;
  return S_OK;
}

STDMETHODIMP CZLList::EnsureItemVisible(int group, int item, BOOL head, BOOL partial) {
  int row = -1;
  if (!TripleToRow(group, item, head, &row))
    return E_FAIL;
  return EnsureVisible(row, partial);
}

STDMETHODIMP CZLList::EnsureRowVisible(int row, BOOL partial) {
  return EnsureVisible(row, partial);
}

STDMETHODIMP CZLList::EnsureGroupItemVisible(int item, BOOL partial, int group) {
  int row = -1;
  if (!TripleToRow(group, item, FALSE, &row))
    return E_FAIL;
  return EnsureVisible(row, partial);
}

// Keeps a neighbour in reach when the item sits at an edge of the view. With first_ 10 and end_
// 20, rows 10 and 11 both aim at row 9, and rows 19 and 20 both aim at 21; other rows leave the
// list where it is.
STDMETHODIMP CZLList::ScrollNearItem(int group, int item, BOOL head) {
  int r = -1;
  if (!TripleToRow(group, item, head, &r))
    return S_OK;
  if (r == first_)
    r -= 1;
  else if (r == first_ + 1)
    r -= 2;
  else if (r == end_)
    r += 1;
  else if (r == end_ - 1)
    r += 2;
  else
    return S_OK;
  r = std::clamp(r, 0, std::max(0, totalRows_ - 1));
  Triple t;
  if (!RowToTriple(r, &t))
    return S_OK;
  return EnsureGroupItemVisible(t.head ? 0 : t.item, FALSE, t.group);
}

// Takes a screen point. A miss gives row -1, and the column is 0 inside the view's width and 1
// outside it.
STDMETHODIMP CZLList::HitTest(int x, int y, int* row, int* column) {
  if (!row || !column)
    return E_FAIL;
  *row = *column = -1;
  // Relative to the list's screen rectangle, in the units of the rows.
  POINT p{x, y};
  if (!Util::HB::ScreenPoint2ClientPoint(static_cast<IHBFrame*>(static_cast<IZLList*>(this)), &p)) {
    RECT s{0, 0, 0, 0};
    Control::get_ScreenRect(&s);
    p = POINT{x - s.left, y - s.top};
  }
  const int yp = p.y, xp = p.x;
  int hit = -1;
  if (FastForm()) {
    if (totalRows_ > 0) {
      if (yp + scrollY_ > 0) {
        int r = RowAtPixel(yp + scrollY_);
        hit = r < totalRows_ ? r : -1;
      } else {
        hit = 0;
      }
    }
  } else if (first_ < totalRows_ && first_ < end_) {
    // The grouped form searches just the rows laid out between first_ and end_, so a point above
    // or below them stays at -1. BandEndRow later turns that into one end of the list.
    long long top = firstOffset_;
    for (int r = first_; r < end_ && r < totalRows_; ++r) {
      if (IsHidden(r))
        continue;
      const int h = RowHeight(r);
      if (top <= yp && yp <= top + h) {
        hit = r;
        break;
      }
      top += h;
    }
  }
  *row = hit;
  const int cx = xp + scrollX_;
  *column = cx >= 0 && cx < ViewWidth() ? 0 : 1;
  return S_OK;
}
