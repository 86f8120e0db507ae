// Pens, lines and arcs: the pixels a width-1 pen sets.
#include <gtest/gtest.h>
#include <math.h>
#include <win/gdi.h>

#include "DibForTest.h"

namespace {

TEST(GdiLines, SolidAndDottedLinesLeaveOutTheLastPixel) {
  struct Case {
    const char* name;
    int style;
    int bkMode;
    // pixels 0..9 of row 1 after a line from (0, 1) to (9, 1): 'x' pen, 'b' background, '.' untouched
    const char* row;
  };
  const Case cases[] = {
      {"solid", PS_SOLID, TRANSPARENT, "xxxxxxxxx."},
      {"dotted, transparent", PS_DOT, TRANSPARENT, "xxx...xxx."},
      {"dotted, opaque", PS_DOT, OPAQUE, "xxxbbbxxx."},
      {"null", PS_NULL, OPAQUE, ".........."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dib d(10, 3);
    HPEN pen = CreatePen(c.style, 1, RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(d.dc, pen);
    SetBkMode(d.dc, c.bkMode);
    SetBkColor(d.dc, RGB(0, 0, 255));
    POINT prev{-1, -1};
    ASSERT_TRUE(MoveToEx(d.dc, 0, 1, &prev));
    EXPECT_EQ(prev.x, 0);
    ASSERT_TRUE(LineTo(d.dc, 9, 1));
    std::string row;
    for (int x = 0; x < 10; ++x) {
      uint32_t px = d.At(x, 1);
      row += px == 0xFFFF0000u ? 'x' : px == 0xFF0000FFu ? 'b' : px == 0 ? '.' : '?';
    }
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(d.At(0, 0), 0u);
    SelectObject(d.dc, old);
    DeleteObject(pen);
  }
}

TEST(GdiLines, VerticalLinesAndTheViewportOrigin) {
  Dib d(6, 6);
  SetViewportOrgEx(d.dc, 1, 1, nullptr);
  MoveToEx(d.dc, 2, 0, nullptr);
  LineTo(d.dc, 2, 4);  // pixels (3, 1) .. (3, 4)
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(d.At(3, y), (y >= 1 && y <= 4) ? 0xFF000000u : 0u) << y;  // the stock black pen
}

TEST(GdiLines, FullArcIsARingAroundTheCentre) {
  Dib d(21, 21);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  SelectObject(d.dc, pen);
  // Radius 8 around (10, 10), from (18, 10) round to the same ray.
  ASSERT_TRUE(Arc(d.dc, 2, 2, 19, 19, 18, 10, 18, 10));
  int set = 0, far = 0;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x)
      if (d.At(x, y) == 0xFF00FF00u) {
        ++set;
        double r = hypot(x - 10.0, y - 10.0);
        far += (r < 7.3 || r > 8.7) ? 1 : 0;
      }
  EXPECT_EQ(far, 0);
  EXPECT_GT(set, 40);  // about 2 pi r pixels, each one once
  EXPECT_EQ(d.At(18, 10), 0xFF00FF00u);
  EXPECT_EQ(d.At(10, 2), 0xFF00FF00u);
  EXPECT_EQ(d.At(10, 10), 0u);
  DeleteObject(pen);
}

}  // namespace
