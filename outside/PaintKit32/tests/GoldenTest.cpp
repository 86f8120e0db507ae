// Drawing modes and text against PNG goldens (tests/golden/*.png; VOCORA_UPDATE_GOLDENS=1 rewrites them). The
// fonts come from the test fonts configuration (testing/fonts), so text renders alike everywhere.
#include <gtest/gtest.h>

#include <PaintKit32/PaintKit.h>
#include <wchar.h>

#include "Golden.h"
#include "PaintKitTestSupport.h"

namespace {

using pktest::MakeTexture;

// A light and dark grey checkerboard of 2-pixel squares: transparent or keyed pixels show it.
HPKCANVAS Checkered(int w, int h) {
  HPKCANVAS c = CreateCanvas(w, h, nullptr);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      RECT r{x, y, x + 2, y + 2};
      FillSolidRectEx(c, ((x + y) / 2) % 2 ? 0xFFC0C0C0u : 0xFF808080u, &r, 0);
    }
  return c;
}

// Corners red, green, blue, yellow; edges darker; the middle white with a half-transparent black dot.
uint32_t GridPixel(int x, int y, int side, int border) {
  bool left = x < border, right = x >= side - border, top = y < border, bottom = y >= side - border;
  if (top && left)
    return 0xFFFF0000u;
  if (top && right)
    return 0xFF00FF00u;
  if (bottom && left)
    return 0xFF0000FFu;
  if (bottom && right)
    return 0xFFFFFF00u;
  if (top || bottom)
    return 0xFF804000u;
  if (left || right)
    return 0xFF004080u;
  return x == side / 2 && y == side / 2 ? 0x80000000u : 0xFFFFFFFFu;
}

TEST(PaintKitGolden, ColourKey) {
  // Magenta is the key: the ring around the picture is not drawn, the checkerboard shows through it.
  HPKTEXTURE t = MakeTexture(8, 8, 24, [](int x, int y) {
    if (x == 0 || y == 0 || x == 7 || y == 7)
      return 0xFFFF00FFu;
    return x < 4 ? 0xFF2060C0u : 0xFFE0A020u;
  });
  ASSERT_TRUE(SetTextureFilter(t, PK_FILTER_COLORKEY | 0xFF00FF));
  HPKCANVAS c = Checkered(20, 12);
  RECT normal{1, 2, 9, 10};
  ASSERT_TRUE(DrawTexture(c, &normal, t, PK_DRAW_NORMAL));
  RECT centred{10, 0, 20, 12};
  ASSERT_TRUE(DrawTexture(c, &centred, t, PK_DRAW_CENTER));
  EXPECT_EQ("", golden::Compare(c, "colorkey"));
  DeleteCanvas(c);
  DeleteTexture(t);
}

TEST(PaintKitGolden, Stretch) {
  // Four quadrants and a half-transparent corner, stretched over a wider and a narrower target.
  HPKTEXTURE t = MakeTexture(4, 4, 32, [](int x, int y) {
    if (x == 3 && y == 3)
      return 0x80FFFFFFu;
    return x < 2 ? (y < 2 ? 0xFFFF0000u : 0xFF00FF00u) : (y < 2 ? 0xFF0000FFu : 0xFF000000u);
  });
  ASSERT_TRUE(SetTextureFilter(t, PK_FILTER_ALPHA));
  HPKCANVAS c = Checkered(32, 16);
  RECT wide{0, 0, 24, 16};
  ASSERT_TRUE(DrawTexture(c, &wide, t, PK_DRAW_STRETCH));
  RECT narrow{25, 4, 31, 12};
  ASSERT_TRUE(DrawTextureEx(c, &narrow, t, nullptr, PK_DRAW_STRETCH, 160));
  EXPECT_EQ("", golden::Compare(c, "stretch"));
  DeleteCanvas(c);
  DeleteTexture(t);
}

TEST(PaintKitGolden, NineGrid) {
  HPKTEXTURE t = MakeTexture(9, 9, 32, [](int x, int y) { return GridPixel(x, y, 9, 3); });
  ASSERT_TRUE(SetTextureFilter(t, PK_FILTER_ALPHA));
  RECT margins{3, 3, 3, 3};
  ASSERT_TRUE(SetTextureNineGrid(t, &margins));
  HPKCANVAS c = Checkered(40, 24);
  RECT big{1, 1, 29, 23};  // corners keep 3 x 3, edges and middle stretch
  ASSERT_TRUE(DrawTexture(c, &big, t, PK_DRAW_NINEGRID));
  RECT small{31, 8, 35, 13};  // narrower than both margins: they shrink in proportion
  ASSERT_TRUE(DrawTexture(c, &small, t, PK_DRAW_NINEGRID));
  EXPECT_EQ("", golden::Compare(c, "ninegrid"));
  // The corners come out unscaled, pixel for pixel.
  EXPECT_EQ(0xFFFF0000u, pktest::Pixel(c, 1, 1));
  EXPECT_EQ(0xFFFF0000u, pktest::Pixel(c, 3, 3));
  EXPECT_EQ(0xFF00FF00u, pktest::Pixel(c, 28, 1));
  EXPECT_EQ(0xFFFFFF00u, pktest::Pixel(c, 28, 22));
  DeleteCanvas(c);
  DeleteTexture(t);
}

TEST(PaintKitGolden, TileFromTheTargetsCorner) {
  HPKTEXTURE t = MakeTexture(3, 2, 24, [](int x, int y) { return x == 0 && y == 0 ? 0xFFFF8000u : 0xFF303060u; });
  HPKCANVAS c = Checkered(12, 9);
  RECT r{1, 1, 11, 8};
  ASSERT_TRUE(DrawTexture(c, &r, t, PK_DRAW_TILE));
  EXPECT_EQ("", golden::Compare(c, "tile"));
  EXPECT_EQ(0xFFFF8000u, pktest::Pixel(c, 1, 1));
  EXPECT_EQ(0xFFFF8000u, pktest::Pixel(c, 4, 3));
  DeleteCanvas(c);
  DeleteTexture(t);
}

TEST(PaintKitGolden, GdiTextOnACanvas) {
  HPKCANVAS c = CreateCanvas(120, 24, nullptr);
  FillSolidRectEx(c, 0xFFFFFFFFu, nullptr, 0);
  HDC dc = GetCanvasHandle(c);
  HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"微软雅黑");
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(20, 40, 160));
  const wchar_t text[] = L"Vocora 确定 取消";
  ASSERT_TRUE(TextOutW(dc, 4, 3, text, static_cast<int>(wcslen(text))));
  SelectObject(dc, old);
  DeleteObject(font);
  EXPECT_EQ("", golden::Compare(c, "text", 3));
  DeleteCanvas(c);
}

}  // namespace
