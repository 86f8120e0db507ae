/*
 * Converts sizes and rectangles between the source picture, its displayed copy and the crop box.
 * The functions keep no state, so callers supply both sizes of each conversion. Centre places the
 * fitted picture as well as the first crop box.
 */
#include "CustomHead/HeadImageEditor/EditorGeometry.h"

#include <algorithm>

#include <Common/NVAssert.h>

namespace {

// Along each axis: centred when smaller than the extent, else the extent's own edges.
RECT Centre(int width, int height, int cw, int ch) {
  RECT r{0, 0, cw, ch};
  if (width < cw) {
    r.left = (cw - width) / 2;
    r.right = r.left + width;
  }
  if (height < ch) {
    r.top = (ch - height) / 2;
    r.bottom = r.top + height;
  }
  return r;
}

}  // namespace

FitResult FitIntoContainer(int w, int h, int cw, int ch) {
  FitResult f;
  f.scaledDown = cw < w || ch < h ? 1 : 0;
  int fw = w, fh = h;
  if (f.scaledDown && h > 0 && ch > 0) {
    const long double r = static_cast<long double>(w) / h;
    // A source wider in proportion than the container is limited by width, otherwise by height:
    // 800 x 400 into 400 x 400 has ratio 2, so it becomes 400 x 200 and lies at top 100.
    if (r - static_cast<long double>(cw) / ch > 1e-10L) {
      fw = cw;
      fh = static_cast<int>(cw / r);
    } else {
      fh = ch;
      fw = static_cast<int>(r * ch);
    }
  }
  f.width = std::min(fw, cw);
  f.height = std::min(fh, ch);
  f.placement = Centre(f.width, f.height, cw, ch);
  return f;
}

RECT InitialCropBox(int width, int height) {
  // For 300 x 200 the side is 200 - 25 = 175, giving left 62, top 12, right 237, bottom 187.
  int s = std::min(width, height);
  if (s > 40)
    s -= 25;
  return Centre(s, s, width, height);
}

RECT DisplayToSource(const RECT& box, int displayWidth, int displayHeight, int sourceWidth, int sourceHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0)
    return RECT{};
  const double fx = static_cast<double>(displayWidth) / sourceWidth;
  const double fy = static_cast<double>(displayHeight) / sourceHeight;
  if (fx == 0 || fy == 0) {
    NVAssert(L"!\"Division by Zero!\"", L"CustomHead\\HeadImageEditor", 867);
    return RECT{};
  }
  // Edges are truncated one by one, so the result need not stay exactly square. At factor 0.5,
  // edges 62 and 237 become 124 and 474.
  return RECT{static_cast<LONG>(box.left / fx), static_cast<LONG>(box.top / fy), static_cast<LONG>(box.right / fx),
              static_cast<LONG>(box.bottom / fy)};
}

RECT ScaleCropBox(const RECT& box, int w0, int h0, int w1, int h1) {
  if (w0 == 0 || h0 == 0)
    return box;
  const float sx = static_cast<float>(w1) / static_cast<float>(w0);
  const float sy = static_cast<float>(h1) / static_cast<float>(h0);
  const float s = sx < sy ? sx : sy;
  // One side length, taken from the box's width, serves both axes. From 200 x 200 to 100 x 150 the
  // factor is 0.5, so 10, 20, 110, 120 becomes 5, 10, 55, 60.
  const float side = static_cast<float>(box.right - box.left) * s;
  const int l = static_cast<int>(static_cast<float>(box.left) * s + 0.5f);
  const int t = static_cast<int>(static_cast<float>(box.top) * s + 0.5f);
  return RECT{l, t, static_cast<LONG>(static_cast<float>(l) + side + 0.5f),
              static_cast<LONG>(static_cast<float>(t) + side + 0.5f)};
}

bool PressNearCropBox(const RECT& box, int x, int y) {
  return box.left - 2 <= x && x <= box.right + 2 && box.top - 2 <= y && y <= box.bottom + 2;
}
