// Drawing in logical coordinates: the viewport origin moves every call, the clip rectangle bounds them.
#include <gtest/gtest.h>
#include <win/gdi.h>

#include "DibForTest.h"

// EXPECT_EQ needs an operator== for RECT, and gtest's templates find it by argument-dependent
// lookup in RECT's own, global namespace. Moved into the unnamed namespace below, it would not be
// found.
static bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {


TEST(GdiOriginClip, TheViewportOriginMovesDrawingAndReads) {
  Dib d(10, 10);
  POINT old{-1, -1};
  ASSERT_TRUE(SetViewportOrgEx(d.dc, -4, -2, &old));
  EXPECT_EQ(0, old.x);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{5, 3, 6, 4};  // logical (5, 3) is pixel (1, 1)
  FillRect(d.dc, &r, red);
  EXPECT_EQ(0xFFFF0000u, d.At(1, 1));
  EXPECT_EQ(0u, d.At(5, 3));
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(d.dc, 5, 3));
  RECT box{};
  EXPECT_EQ(SIMPLEREGION, GetClipBox(d.dc, &box));
  // Logical is pixel minus origin, so the 10 x 10 surface starts at 0 + 4, 0 + 2 and ends at 10 +
  // 4, 10 + 2.
  EXPECT_EQ((RECT{4, 2, 14, 12}), box);
  POINT now{};
  ASSERT_TRUE(OffsetViewportOrgEx(d.dc, 4, 2, nullptr));
  ASSERT_TRUE(GetViewportOrgEx(d.dc, &now));
  EXPECT_EQ(0, now.x);
  EXPECT_EQ(0, now.y);
  DeleteObject(red);
}

TEST(GdiOriginClip, TheClipBoundsEveryCall) {
  Dib d(10, 10);
  EXPECT_EQ(SIMPLEREGION, IntersectClipRect(d.dc, 2, 2, 6, 6));
  EXPECT_EQ(SIMPLEREGION, IntersectClipRect(d.dc, 4, 0, 10, 10));  // narrows: (4, 2, 6, 6)
  RECT box{};
  GetClipBox(d.dc, &box);
  EXPECT_EQ((RECT{4, 2, 6, 6}), box);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT all{0, 0, 10, 10};
  FillRect(d.dc, &all, blue);
  EXPECT_EQ(0xFF0000FFu, d.At(4, 2));
  EXPECT_EQ(0xFF0000FFu, d.At(5, 5));
  // The right and bottom edges are exclusive: column 5 is painted above, column 6 is not.
  EXPECT_EQ(0u, d.At(3, 2));
  EXPECT_EQ(0u, d.At(6, 5));
  EXPECT_EQ(CLR_INVALID, SetPixel(d.dc, 0, 0, RGB(1, 2, 3)));  // outside the clip
  // (4, 2, 6, 6) and (0, 0, 1, 1) share no pixel. Intersecting can only shrink the clip, so the
  // null region below is what brings the full surface back.
  EXPECT_EQ(NULLREGION, IntersectClipRect(d.dc, 0, 0, 1, 1));
  EXPECT_EQ(SIMPLEREGION, SelectClipRgn(d.dc, nullptr));
  GetClipBox(d.dc, &box);
  EXPECT_EQ((RECT{0, 0, 10, 10}), box);
  DeleteObject(blue);
}

TEST(GdiOriginClip, BlitsReadTheSourceInItsLogicalCoordinates) {
  Dib src(4, 4), dst(4, 4);
  src.bits[1 * 4 + 2] = 0xFF00FF00u;        // pixel (2, 1), written by hand as callers of DIB sections do
  SetViewportOrgEx(src.dc, 2, 1, nullptr);  // logical (0, 0) is pixel (2, 1)
  SetViewportOrgEx(dst.dc, 1, 1, nullptr);
  // Both origins apply: the source reads pixel (2, 1) and the target writes pixel (1, 1). Ignoring
  // the source origin would copy pixel (0, 0), which the test never wrote.
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(0xFF00FF00u, dst.At(1, 1));
}

}  // namespace
