// The paint kit's rules, checked by pixels: texture layout, filters, fills, canvases and bitmaps.
#include <gtest/gtest.h>

#include <PaintKit32/CanvasCairo.h>
#include <PaintKit32/PaintKit.h>

#include <Common/FS.h>
#include <win/text.h>

#include <string>
#include <vector>

#include "PaintKitTestSupport.h"
#include "testing/TestHome.h"

namespace {

using pktest::MakeTexture;
using pktest::Near;
using pktest::Pixel;

constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;

HPKCANVAS Filled(int w, int h, uint32_t argb) {
  HPKCANVAS c = CreateCanvas(w, h, nullptr);
  FillSolidRectEx(c, argb, nullptr, 0);
  return c;
}

TEST(PaintKitTexture, TwentyFourBitTexturesKeepPackedTopDownRows) {
  HPKTEXTURE t = CreateTextureEx(640, 480, 24, 0);
  ASSERT_NE(0u, t);
  PKLOCKEDBITS bits{};
  ASSERT_TRUE(LockTextureBits(t, &bits, 0));
  EXPECT_EQ(640, bits.nWidth);
  EXPECT_EQ(480, bits.nHeight);
  EXPECT_EQ(1920, bits.nPitch);
  EXPECT_EQ(24, bits.wBitCount);
  EXPECT_EQ(921600, bits.nPitch * bits.nHeight);  // what the video frame painter copies
  EXPECT_FALSE(LockTextureBits(t, &bits, 0));     // one lock at a time
  // A frame as a camera hands it over: B G R, row 0 on top.
  std::vector<BYTE> frame(921600, 0);
  frame[0] = 0xFF;                         // (0, 0) blue
  frame[479 * 1920 + 639 * 3 + 2] = 0xFF;  // (639, 479) red
  memcpy(bits.pBits, frame.data(), frame.size());
  ASSERT_TRUE(UnlockTextureBits(t, 0));
  EXPECT_FALSE(UnlockTextureBits(t, 0));

  HPKCANVAS c = CreateCanvas(640, 480, nullptr);
  RECT all{0, 0, 640, 480};
  ASSERT_TRUE(DrawTexture(c, &all, t, PK_DRAW_STRETCH));
  EXPECT_EQ(kBlue, Pixel(c, 0, 0));
  EXPECT_EQ(kRed, Pixel(c, 639, 479));
  EXPECT_EQ(0xFF000000u, Pixel(c, 320, 240));  // 24 bits draw opaque

  // 32 bits: four bytes a pixel; other depths are refused.
  HPKTEXTURE t32 = CreateTextureEx(3, 2, 32, 0);
  ASSERT_TRUE(LockTextureBits(t32, &bits, 0));
  EXPECT_EQ(12, bits.nPitch);
  UnlockTextureBits(t32, 0);
  EXPECT_EQ(0u, CreateTextureEx(10, 10, 16, 0));
  EXPECT_EQ(0u, CreateTextureEx(0, 10, 32, 0));
  EXPECT_EQ(0u, CreateTextureEx(16385, 1, 32, 0));
  DeleteTexture(t32);
  DeleteTexture(t);
  DeleteCanvas(c);
}

TEST(PaintKitTexture, FiltersDecideHowPixelsReachTheCanvas) {
  // Pixel 0: red at alpha 128 (straight). Pixel 1: opaque green, the colour key below.
  HPKTEXTURE t = MakeTexture(2, 1, 32, [](int x, int) { return x == 0 ? 0x80FF0000u : kGreen; });
  struct Case {
    DWORD filter;
    uint32_t want0, want1;
  };
  const Case cases[] = {
      {PK_FILTER_OPAQUE, kRed, kGreen},
      {PK_FILTER_ALPHA, 0xFF80007Fu, kGreen},          // half red over blue
      {PK_FILTER_COLORKEY | 0x00FF00, kRed, kBlue},    // green is not drawn, the rest opaque
      {PK_FILTER_COLORKEY | 0xFF0000, kBlue, kGreen},  // the key compares the stored colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.filter);
    ASSERT_TRUE(SetTextureFilter(t, c.filter));
    EXPECT_EQ(c.filter, GetTextureFilter(t));
    HPKCANVAS canvas = Filled(2, 1, kBlue);
    RECT r{0, 0, 2, 1};
    ASSERT_TRUE(DrawTexture(canvas, &r, t, PK_DRAW_NORMAL));
    EXPECT_PRED2(Near, c.want0, Pixel(canvas, 0, 0));
    EXPECT_PRED2(Near, c.want1, Pixel(canvas, 1, 0));
    DeleteCanvas(canvas);
  }
  EXPECT_FALSE(SetTextureFilter(t, 0x03000000u));
  EXPECT_FALSE(SetTextureFilter(t, 0x01000001u));
  DeleteTexture(t);
}

TEST(PaintKitFill, SolidAndAlphaOnlyFills) {
  HPKCANVAS c = CreateCanvas(4, 1, nullptr);
  // GDI draws opaque pixels; the alpha-only fill then changes alpha alone, keeping colours premultiplied.
  HBRUSH brush = CreateSolidBrush(RGB(200, 100, 50));
  RECT all{0, 0, 4, 1};
  FillRect(GetCanvasHandle(c), &all, brush);
  DeleteObject(brush);
  EXPECT_EQ(0xFFC86432u, Pixel(c, 0, 0));
  RECT left{0, 0, 2, 1};
  ASSERT_TRUE(FillSolidRectEx(c, 0x80000000u, &left, PK_FILL_ALPHA_ONLY));
  EXPECT_EQ(0x80806432u, Pixel(c, 0, 0));  // red cut to the alpha, green and blue kept
  EXPECT_EQ(0xFFC86432u, Pixel(c, 2, 0));
  ASSERT_TRUE(FillSolidRectEx(c, 0xFF000000u, nullptr, PK_FILL_ALPHA_ONLY));
  EXPECT_EQ(0xFF806432u, Pixel(c, 0, 0));  // opaque again: what was drawn shows
  // A plain fill replaces, premultiplying the colour; colour 0 clears.
  ASSERT_TRUE(FillSolidRectEx(c, 0x80FF0000u, &left, 0));
  EXPECT_EQ(0x80800000u, Pixel(c, 1, 0));
  ASSERT_TRUE(FillSolidRectEx(c, 0, nullptr, 0));
  EXPECT_EQ(0u, Pixel(c, 3, 0));
  DeleteCanvas(c);
}

TEST(PaintKitCanvas, OriginsAndTheClipApplyToKitAndGdiAlike) {
  HPKCANVAS c = CreateCanvas(10, 10, nullptr);
  ASSERT_TRUE(SetCanvasOrigin(c, 100, 40));  // drawing at (100, 40) lands on pixel (0, 0)
  POINT o{};
  ASSERT_TRUE(GetCanvasOrigin(c, &o));
  EXPECT_EQ(100, o.x);
  RECT r{101, 41, 103, 43};
  FillSolidRectEx(c, kRed, &r, 0);
  EXPECT_EQ(kRed, Pixel(c, 1, 1));
  EXPECT_EQ(0u, Pixel(c, 0, 0));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT g{104, 40, 105, 41};
  FillRect(GetCanvasHandle(c), &g, green);
  DeleteObject(green);
  EXPECT_EQ(kGreen, Pixel(c, 4, 0));
  // The DC's clip bounds the kit too.
  IntersectClipRect(GetCanvasHandle(c), 100, 45, 110, 50);
  HPKTEXTURE t = MakeTexture(1, 1, 24, [](int, int) { return kBlue; });
  RECT whole{100, 40, 110, 50};
  DrawTexture(c, &whole, t, PK_DRAW_STRETCH);
  EXPECT_EQ(kRed, Pixel(c, 1, 1));
  EXPECT_EQ(kBlue, Pixel(c, 0, 5));
  FillSolidRectEx(c, 0, nullptr, 0);
  EXPECT_EQ(0u, Pixel(c, 9, 9));
  EXPECT_EQ(kGreen, Pixel(c, 4, 0));
  DeleteTexture(t);
  DeleteCanvas(c);
}

TEST(PaintKitCanvas, BlendingMeetsLogicalCoordinatesAndUsesTheSourceFilter) {
  HPKCANVAS src = CreateCanvas(2, 2, nullptr);
  FillSolidRectEx(src, 0x80FF0000u, nullptr, 0);  // half red
  RECT one{0, 0, 1, 1};
  FillSolidRectEx(src, 0, &one, 0);  // pixel (0, 0) transparent
  SetCanvasOrigin(src, 5, 5);
  struct Case {
    DWORD filter;
    BYTE alpha;
    uint32_t at55, at66;
  };
  const Case cases[] = {
      {PK_FILTER_ALPHA, 255, kBlue, 0xFF80007Fu},
      {PK_FILTER_OPAQUE, 255, 0xFF000000u, 0xFF800000u},  // premultiplied pixels over black
      {PK_FILTER_ALPHA, 128, kBlue, 0xFF4000BFu},
  };
  for (const Case& c : cases) {
    HPKCANVAS dst = Filled(8, 8, kBlue);
    ASSERT_TRUE(SetCanvasFilter(src, c.filter, 2, 2, 0));
    ASSERT_TRUE(BlendCanvas(dst, nullptr, src, c.alpha));
    EXPECT_PRED2(Near, c.at55, Pixel(dst, 5, 5));
    EXPECT_PRED2(Near, c.at66, Pixel(dst, 6, 6));
    EXPECT_EQ(kBlue, Pixel(dst, 4, 4));
    DeleteCanvas(dst);
  }
  // Only inside the rectangle given.
  HPKCANVAS dst = Filled(8, 8, kBlue);
  SetCanvasFilter(src, PK_FILTER_OPAQUE, 2, 2, 0);
  RECT part{6, 5, 7, 6};
  BlendCanvas(dst, &part, src, 255);
  EXPECT_EQ(kBlue, Pixel(dst, 5, 5));
  EXPECT_EQ(0xFF800000u, Pixel(dst, 6, 5));
  EXPECT_EQ(kBlue, Pixel(dst, 6, 6));
  EXPECT_FALSE(BlendCanvas(dst, nullptr, dst, 255));
  DeleteCanvas(dst);
  DeleteCanvas(src);
}

TEST(PaintKitCanvas, ScrollMovesPixelsAndLeavesTheUncoveredOnes) {
  struct Case {
    int dx, dy;
    int x, y;  // a pixel to look at after the move
    uint32_t want;
  };
  // Column x of row y holds 0xFF0000xy before the move.
  const Case cases[] = {
      {0, -2, 1, 0, 0xFF000012u}, {0, -2, 1, 1, 0xFF000013u}, {0, -2, 1, 2, 0xFF000012u},  // up: rows 2, 3 kept
      {0, 1, 2, 1, 0xFF000020u},  {0, 1, 2, 0, 0xFF000020u},                               // down: row 0 kept
      {1, 0, 1, 0, 0xFF000000u},  {1, 0, 0, 0, 0xFF000000u},  {-1, 0, 0, 2, 0xFF000012u}, {9, 9, 3, 3, 0xFF000033u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    HPKCANVAS canvas = CreateCanvas(4, 4, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        RECT px{x, y, x + 1, y + 1};
        FillSolidRectEx(canvas, 0xFF000000u | (x << 4) | y, &px, 0);
      }
    ASSERT_TRUE(CanvasScroll(canvas, c.dx, c.dy));
    EXPECT_EQ(c.want, Pixel(canvas, c.x, c.y));
    DeleteCanvas(canvas);
  }
}

TEST(PaintKitBitmap, LockingGivesThePixelsDrawn) {
  HPKCANVAS c = CreateCanvas(6, 4, nullptr);
  cairo_t* cr = CreateCanvasContext(c);
  ASSERT_NE(nullptr, cr);
  cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
  cairo_rectangle(cr, 2, 1, 3, 2);
  cairo_fill(cr);
  ReleaseCanvasContext(c, cr);
  HPKBITMAP b = GetCanvasBitmap(c);
  DeleteCanvas(c);  // the bitmap keeps the pixels
  PKLOCKEDBITS bits{};
  RECT r{2, 1, 10, 3};
  ASSERT_TRUE(LockBitmapBits(b, &r, &bits));
  EXPECT_EQ(4, bits.nWidth);  // cut to the bitmap
  EXPECT_EQ(2, bits.nHeight);
  EXPECT_EQ(24, bits.nPitch);
  uint32_t px;
  memcpy(&px, bits.pBits, 4);
  EXPECT_PRED2(Near, 0x80000080u, px);
  memcpy(&px, bits.pBits + 3 * 4, 4);  // (5, 1): outside the drawn area
  EXPECT_EQ(0u, px);
  EXPECT_FALSE(LockBitmapBits(b, nullptr, &bits));
  ASSERT_TRUE(UnlockBitmapBits(b));
  RECT outside{6, 0, 8, 2};
  EXPECT_FALSE(LockBitmapBits(b, &outside, &bits));
  DeleteBitmap(b);
}

TEST(PaintKitBitmap, SystemBitmapsTakeGdiAndDrawWithTheirFilter) {
  HPKBITMAP b = CreateSystemBitmap(4, 4);
  HBITMAP dib = GetBitmapHandle(b);
  ASSERT_NE(nullptr, dib);
  // Drawn by GDI in a DC of the caller's, as the plug-in host draws an object.
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, dib);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT rr{0, 0, 2, 4};
  FillRect(dc, &rr, red);
  DeleteObject(red);
  DeleteDC(dc);
  // Alpha written by hand through a lock (the host recovers alpha that way).
  PKLOCKEDBITS bits{};
  RECT right{2, 0, 4, 4};
  ASSERT_TRUE(LockBitmapBits(b, &right, &bits));
  for (int y = 0; y < 4; ++y)
    memset(bits.pBits + y * bits.nPitch, 0, 8);
  UnlockBitmapBits(b);

  HPKCANVAS c = Filled(8, 8, kBlue);
  RECT at{2, 2, 6, 6};
  ASSERT_TRUE(SetBitmapFilter(b, PK_FILTER_ALPHA));
  ASSERT_TRUE(DrawBitmap(c, &at, b, 3));
  EXPECT_EQ(kRed, Pixel(c, 2, 2));
  EXPECT_EQ(kBlue, Pixel(c, 5, 2));  // transparent: the canvas shows
  ASSERT_TRUE(SetBitmapFilter(b, PK_FILTER_OPAQUE));
  ASSERT_TRUE(DrawBitmap(c, &at, b, 3));
  EXPECT_EQ(0xFF000000u, Pixel(c, 5, 2));  // opaque: black where nothing was drawn
  EXPECT_FALSE(DrawBitmap(c, &at, b, 9));
  DeleteCanvas(c);
  DeleteBitmap(b);
}

TEST(PaintKitTexture, PictureFilesBecomeTexturesWithStraightAlpha) {
  // A 2 x 1 PNG: opaque red, and white at alpha 51 (PNG keeps straight alpha).
  cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 1);
  cairo_surface_flush(png);
  uint32_t* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png));
  px[0] = kRed;
  px[1] = 0x33333333u;  // premultiplied white at alpha 0x33
  cairo_surface_mark_dirty(png);
  std::string path = vocora::testing::MakeTempDir("png") + "/p.png";
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(png, path.c_str()));
  cairo_surface_destroy(png);

  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:"));
  HPKTEXTURE t = CreateTextureFromFile(win::Utf8ToWide(path).c_str());  // a disk path: through "OSRoot:"
  FS::RemoveFileSystem(L"OSRoot:");
  ASSERT_NE(0u, t);
  SIZE size{};
  int bitCount = 0;
  ASSERT_TRUE(GetTextureInfo(t, &size, &bitCount));
  EXPECT_EQ(2, size.cx);
  EXPECT_EQ(32, bitCount);
  EXPECT_EQ(static_cast<DWORD>(PK_FILTER_ALPHA), GetTextureFilter(t));
  PKLOCKEDBITS bits{};
  ASSERT_TRUE(LockTextureBits(t, &bits, 0));
  uint32_t got[2];
  memcpy(got, bits.pBits, 8);
  UnlockTextureBits(t, 0);
  EXPECT_EQ(kRed, got[0]);
  EXPECT_PRED2(Near, 0x33FFFFFFu, got[1]);
  DeleteTexture(t);
}

TEST(PaintKitHandles, WrongAndOldHandlesFailHarmlessly) {
  HPKCANVAS c = CreateCanvas(2, 2, nullptr);
  HPKTEXTURE t = CreateTextureEx(2, 2, 32, 0);
  HPKBITMAP b = CreateSystemBitmap(2, 2);
  RECT r{0, 0, 2, 2};
  EXPECT_FALSE(DrawTexture(t, &r, t, 0));  // a texture is no canvas
  EXPECT_FALSE(DrawTexture(c, &r, c, 0));  // nor a canvas a texture
  EXPECT_FALSE(DeleteTexture(b));
  EXPECT_FALSE(SetCanvasFilter(t, 0, 0, 0, 0));
  EXPECT_EQ(nullptr, GetCanvasHandle(b));
  EXPECT_TRUE(DeleteTexture(t));
  EXPECT_FALSE(DeleteTexture(t));
  PKLOCKEDBITS bits{};
  EXPECT_FALSE(LockTextureBits(t, &bits, 0));
  EXPECT_FALSE(DrawTexture(c, &r, t, 0));
  EXPECT_EQ(0u, CreateCanvas(0, 5, nullptr));
  EXPECT_EQ(0u, CreateCanvas(10000, 10000, nullptr));  // beyond the pixel bound
  EXPECT_EQ(0u, CreateSystemBitmap(-1, 1));
  EXPECT_EQ(0u, CreateTextureFromMemory("nope", 4));
  EXPECT_EQ(0u, CreateTextureFromFile(L"/no/such/picture.png"));
  DeleteBitmap(b);
  DeleteCanvas(c);
}

}  // namespace
