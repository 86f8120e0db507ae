/*
 * Converts lengths, points, sizes and rectangles between element units and device pixels, and adds
 * small rectangle helpers. The Out and In functions serve the API boundary: each call tests the
 * thread's scale-ignore flag and passes the value through unchanged when it is clear. Rectangles
 * are half-open, so right and bottom lie just outside.
 */
#pragma once
// Element units and device pixels: element geometry is kept in units (pixels at scale 1) and drawn in device
// pixels; the API answers in the caller's units (device pixels while the thread's scale-ignore flag is set).
#include <Common/DPI.h>
#include <win/types.h>

namespace hb {

inline LONG ToPx(LONG units) {
  return Util::HB::DPI::ScaleLONG(units);
}
inline LONG ToUnits(LONG px) {
  return Util::HB::DPI::UnscaleLONG(px);
}
// Each edge is scaled by itself, not the width and height, so rectangles that share an edge in
// units still share it in pixels.
inline RECT ToPx(const RECT& r) {
  return RECT{ToPx(r.left), ToPx(r.top), ToPx(r.right), ToPx(r.bottom)};
}
inline RECT ToUnits(const RECT& r) {
  return RECT{ToUnits(r.left), ToUnits(r.top), ToUnits(r.right), ToUnits(r.bottom)};
}
inline SIZE ToPx(SIZE s) {
  return SIZE{ToPx(s.cx), ToPx(s.cy)};
}
// Values crossing the API: the caller's units from and to element units.
inline bool CallerInPixels() {
  return Util::HB::DPI::IsScaleIgnore() != FALSE;
}
inline LONG OutValue(LONG units) {
  return CallerInPixels() ? ToPx(units) : units;
}
inline LONG InValue(LONG value) {
  return CallerInPixels() ? ToUnits(value) : value;
}
inline RECT OutRect(const RECT& r) {
  return CallerInPixels() ? ToPx(r) : r;
}
inline RECT InRect(const RECT& r) {
  return CallerInPixels() ? ToUnits(r) : r;
}
inline SIZE OutSize(SIZE s) {
  return CallerInPixels() ? ToPx(s) : s;
}
inline SIZE InSize(SIZE s) {
  return CallerInPixels() ? SIZE{ToUnits(s.cx), ToUnits(s.cy)} : s;
}
inline POINT OutPoint(POINT p) {
  return CallerInPixels() ? POINT{ToPx(p.x), ToPx(p.y)} : p;
}
inline POINT InPoint(POINT p) {
  return CallerInPixels() ? POINT{ToUnits(p.x), ToUnits(p.y)} : p;
}

inline bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
// Rectangles that only touch give all zeros: for (0,0,10,10) and (10,0,20,10) left and right are
// both 10, which counts as empty.
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
         a.bottom < b.bottom ? a.bottom : b.bottom};
  return IsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}
// An empty rectangle adds nothing wherever it lies; without these tests a zero rectangle would
// stretch the union to the origin.
inline RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a))
    return b;
  if (IsEmpty(b))
    return a;
  return RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
              a.bottom > b.bottom ? a.bottom : b.bottom};
}
inline RECT Offset(RECT r, LONG dx, LONG dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
inline bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline LONG Width(const RECT& r) {
  return r.right - r.left;
}
inline LONG Height(const RECT& r) {
  return r.bottom - r.top;
}
inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace hb
