// Rectangle arithmetic and MulDiv, with the Windows results for empty and degenerate cases.
#include <win/window.h>

#include <algorithm>
#include <cstdint>

namespace {
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
}  // namespace

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (!lprc)
    return FALSE;
  *lprc = RECT{xLeft, yTop, xRight, yBottom};
  return TRUE;
}

BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
  if (!lprcDst || !lprcSrc)
    return FALSE;
  *lprcDst = *lprcSrc;
  return TRUE;
}

BOOL SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

// A null pointer counts as empty.
BOOL IsRectEmpty(const RECT* lprc) { return !lprc || Empty(*lprc); }

// Compares coordinates, so two empty rectangles at different places differ; a null on either side
// gives FALSE.
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Right and bottom are exclusive: {0,0,10,10} contains (9,9) but not (10,10).
BOOL PtInRect(const RECT* lprc, POINT pt) {
  return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

// Negative amounts shrink and may invert the rectangle: {0,0,10,10} with dx -6 gets left 6 and
// right 4.
BOOL InflateRect(LPRECT lprc, int dx, int dy) {
  if (!lprc)
    return FALSE;
  lprc->left -= dx;
  lprc->right += dx;
  lprc->top -= dy;
  lprc->bottom += dy;
  return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
  if (!lprc)
    return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

// Touching edges do not intersect: {0,0,10,10} and {10,0,20,10} give FALSE and zeros. The result
// is worked out first, so dst may be a or b.
BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b)
    return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (Empty(r)) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

// An empty operand is ignored rather than stretching the box to its position.
BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b)
    return FALSE;
  if (Empty(*a) && Empty(*b)) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (Empty(*a)) {
    *dst = *b;
    return TRUE;
  }
  if (Empty(*b)) {
    *dst = *a;
    return TRUE;
  }
  *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
  return TRUE;
}

// Rounds halves away from zero by working on magnitudes: MulDiv(-7, 1, 2) computes (7 + 1) / 2 = 4
// and returns -4. A result of -1 can be a true quotient as well as the error value.
int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0)
    return -1;
  // 64 bits hold the product of two ints without overflow.
  int64_t p = static_cast<int64_t>(nNumber) * nNumerator;
  int64_t d = nDenominator;
  bool negative = (p < 0) != (d < 0);
  int64_t ap = p < 0 ? -p : p, ad = d < 0 ? -d : d;
  int64_t q = (ap + ad / 2) / ad;
  if (negative)
    q = -q;
  if (q > INT32_MAX || q < INT32_MIN)
    return -1;
  return static_cast<int>(q);
}

UINT GetDoubleClickTime() { return 500; }
