// The picture functions: fitting, textures, guide lines, compose steps and the brush's restore and blend.
#include <gtest/gtest.h>

#include <functional>

#include <win/text.h>

#include <Common/NVAssert.h>

#include "CustomHead/HeadImageEditor/DecorationItem.h"
#include "CustomHead/HeadImageEditor/xImageUtil.h"
#include "PictureSupport.h"

using namespace custom_head_test;

TEST(PictureFunctionsTest, FitSizeAndFitPicture) {
  struct Case {
    int w, h, maxW, maxH, wantW, wantH;
  };
  const Case sizes[] = {
      {100, 50, 200, 200, 100, 50},  // fits
      {400, 200, 100, 100, 100, 50},  // wider: width to the maximum
      {200, 400, 100, 100, 50, 100},  // taller: height to the maximum
      {300, 300, 100, 50, 50, 50},    // square: by the height
      {0, 10, 5, 5, 0, 10},           // nothing to scale
  };
  for (const Case& c : sizes) {
    // Scaling keeps the proportions: 400 x 200 in 100 x 100 becomes 100 wide and 200 * 100 / 400 =
    // 50 high. With a width of 0 the size comes back unchanged, even though its height of 10 is
    // past the maximum of 5.
    SIZE s = FitSize(c.w, c.h, c.maxW, c.maxH);
    EXPECT_EQ(s.cx, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(s.cy, c.wantH) << c.w << "x" << c.h;
  }
  struct PictureCase {
    const char* name;
    const SIZE* maxSize;
    const SIZE* wanted;
    long w, h;
  };
  // 300 x 150 is past the maximum, so the wanted size itself is fitted first: 100 x 50.
  const SIZE max100{100, 100}, wanted60x30{60, 30}, wanted300x150{300, 150};
  const PictureCase pictures[] = {
      {"no sizes keeps the picture", nullptr, nullptr, 80, 40},
      {"maximum larger keeps it", &max100, nullptr, 80, 40},
      {"wanted size", nullptr, &wanted60x30, 60, 30},
      {"wanted size past the maximum", &max100, &wanted300x150, 100, 50},
  };
  for (const PictureCase& c : pictures) {
    // FitPicture resizes in place, so each case needs a new 80 x 40 picture.
    CxImage img = Gradient(80, 40);
    EXPECT_EQ(FitPicture(c.maxSize, c.wanted, &img), 1) << c.name;
    EXPECT_EQ(long(img.GetWidth()), c.w) << c.name;
    EXPECT_EQ(long(img.GetHeight()), c.h) << c.name;
  }
  int asserts = 0;
  Util::Debug::SetAssertHook([](LPCWSTR, LPCWSTR, int line, void* n) { *static_cast<int*>(n) += line == 61; }, &asserts);
  CxImage empty;
  EXPECT_EQ(FitPicture(&max100, nullptr, &empty), 0);
  // The hook holds the address of a local variable and must be gone before the test returns.
  Util::Debug::SetAssertHook(nullptr, nullptr);
  EXPECT_EQ(asserts, 1);
}

TEST(PictureFunctionsTest, TexturesKeepEveryPixel) {
  struct Case {
    const char* name;
    std::function<CxImage()> make;
    // The kind of transparency decides the filter: none gives opaque, an alpha plane gives alpha,
    // and a transparent index gives a colour key.
    DWORD filter;
  };
  const Case cases[] = {
      {"opaque", [] { return Gradient(13, 7); }, PK_FILTER_OPAQUE},
      {"alpha plane",
       [] {
         CxImage img = Gradient(9, 5);
         img.AlphaCreate();
         // x * 25 + y is different for every pixel, since y stays below 25, and its largest value,
         // 8 * 25 + 4 = 204, fits a byte.
         for (int y = 0; y < 5; ++y)
           for (int x = 0; x < 9; ++x)
             img.AlphaSet(x, y, static_cast<uint8_t>(x * 25 + y));
         return img;
       },
       PK_FILTER_ALPHA},
      {"transparent index",
       [] {
         CxImage img(4, 4, 8);
         RGBQUAD pal[256] = {};
         // The transparent entry has a colour whose bytes all differ, so the expected key 0x123456
         // also fixes the order red, green, blue.
         pal[3] = Rgb(0x12, 0x34, 0x56);
         img.SetPalette(pal, 256);
         img.SetPixelIndex(1, 1, 3);
         img.SetTransIndex(3);
         return img;
       },
       PK_FILTER_COLORKEY | 0x123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxImage img = c.make();
    HPKTEXTURE texture = PictureToTexture(&img);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(GetTextureFilter(texture), c.filter);
    PKLOCKEDBITS bits{};
    ASSERT_TRUE(LockTextureBits(texture, &bits, 0));
    // Texture row 0 is the picture's top row.
    RGBQUAD top = img.GetPixelColor(0, img.GetHeight() - 1);
    // Texture pixels are stored as blue, green, red, alpha, so offset 0 is blue, 2 is red and 3 is
    // alpha.
    EXPECT_EQ(bits.pBits[0], top.rgbBlue);
    EXPECT_EQ(bits.pBits[2], top.rgbRed);
    // Without an alpha plane the alpha byte is filled with 255.
    EXPECT_EQ(bits.pBits[3], img.AlphaIsValid() ? img.AlphaGet(0, img.GetHeight() - 1) : 255);
    // The lock has to be released before the copy below, because a texture that is still locked
    // makes the copy fail.
    UnlockTextureBits(texture, 0);
    CxImage back(img.GetWidth(), img.GetHeight(), 24);
    ASSERT_EQ(CopyTextureToPicture(texture, &back), 1);
    for (uint32_t y = 0; y < img.GetHeight(); ++y)
      for (uint32_t x = 0; x < img.GetWidth(); ++x)
        ASSERT_TRUE(SameColour(back.GetPixelColor(x, y), img.GetPixelColor(x, y))) << x << "," << y;
    DeleteTexture(texture);
  }
  // A texture that cannot be locked is deleted.
  CxImage img = Gradient(3, 3);
  HPKTEXTURE locked = CreateTextureEx(3, 3, 32, 0);
  PKLOCKEDBITS bits{};
  ASSERT_TRUE(LockTextureBits(locked, &bits, 0));
  // The failed copy destroys the texture, so the caller's handle is dead after a 0 and must not be
  // deleted again; the failing GetTextureInfo confirms it.
  EXPECT_EQ(CopyPictureToTexture(locked, &img), 0);
  EXPECT_FALSE(GetTextureInfo(locked, nullptr, nullptr));
}

TEST(PictureFunctionsTest, ThirdsGridAndCircles) {
  HPKCANVAS canvas = CreateCanvas(40, 40, nullptr);
  HDC dc = GetCanvasHandle(canvas);
  DrawThirdsGrid(RGB(255, 0, 0), dc, 0, 0, 30, 30);
  // Dotted verticals at x = 10 and 20 from y = 1, horizontals at y = 10 and 20 from x = 1: 3 on, 3 off.
  EXPECT_EQ(CanvasPixel(canvas, 10, 1), 0xFFFF0000u);
  EXPECT_EQ(CanvasPixel(canvas, 10, 3), 0xFFFF0000u);
  // Counting from y = 1, pixels 1 to 3 are drawn, 4 to 6 are blank, and 7 starts the next dash,
  // which is the one looked at on the line x = 20.
  EXPECT_EQ(CanvasPixel(canvas, 10, 4), 0u);
  EXPECT_EQ(CanvasPixel(canvas, 20, 7), 0xFFFF0000u);
  EXPECT_EQ(CanvasPixel(canvas, 1, 20), 0xFFFF0000u);
  EXPECT_EQ(CanvasPixel(canvas, 10, 0), 0u);
  EXPECT_EQ(CanvasPixel(canvas, 15, 15), 0u);
  EXPECT_EQ(GetBkMode(dc), OPAQUE);  // the DC is given back as it was
  DeleteCanvas(canvas);

  // A new canvas keeps the grid's pixels out of the circle checks.
  canvas = CreateCanvas(40, 40, nullptr);
  dc = GetCanvasHandle(canvas);
  DrawCircle(RGB(0, 0, 255), 10, dc, 20, 20);
  EXPECT_EQ(CanvasPixel(canvas, 30, 20), 0xFF0000FFu);  // starts at (x + radius, y)
  EXPECT_EQ(CanvasPixel(canvas, 20, 10), 0xFF0000FFu);
  EXPECT_EQ(CanvasPixel(canvas, 10, 20), 0xFF0000FFu);
  // The centre stays empty: the circle is an outline and is not filled.
  EXPECT_EQ(CanvasPixel(canvas, 20, 20), 0u);
  DeleteCanvas(canvas);

  canvas = CreateCanvas(40, 40, nullptr);
  dc = GetCanvasHandle(canvas);
  DrawDottedCircle(10, dc, 20, 20);
  int grey = 0, other = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint32_t p = CanvasPixel(canvas, x, y);
      // The dotted circle takes no colour argument; it comes out in grey 200, which is 0xC8 in
      // each channel.
      grey += p == 0xFFC8C8C8u;
      other += p != 0 && p != 0xFFC8C8C8u;
    }
  EXPECT_GT(grey, 20);   // about half of the ring's 60-odd pixels
  EXPECT_LT(grey, 45);
  EXPECT_EQ(other, 0);
  DeleteCanvas(canvas);
}

namespace {

// A frame picture: a border of `border` pixels in colour c around a transparent middle.
CxImage Frame(uint32_t size, uint32_t border, RGBQUAD c) {
  CxImage f = Solid(size, size, c);
  f.AlphaCreate();
  // AlphaCreate starts with an opaque plane, so only the middle has to be cleared. For size 100
  // and border 20 that is 20 to 79 both ways, a square of 60.
  for (uint32_t y = border; y < size - border; ++y)
    for (uint32_t x = border; x < size - border; ++x)
      f.AlphaSet(x, y, 0);
  return f;
}

}  // namespace

TEST(PictureFunctionsTest, ComposeDecorationPlacesTheHeadUnderTheFrame) {
  const RGBQUAD red = Rgb(220, 20, 20);
  CxImage small = Frame(100, 20, red);
  DecorationItem item;
  item.nX = 20;
  item.nY = 20;
  item.nWidth = 60;
  item.nHeight = 60;
  // The item refers to the picture by address, so the picture has to outlive each compose call
  // that uses the item.
  item.pSmall = &small;
  CxImage head = Gradient(100, 100);
  // Composing overwrites the head, so the expected result is built from this copy.
  const CxImage original = head;
  ASSERT_EQ(ComposeDecoration(&head, item), 1);
  ASSERT_EQ(head.GetWidth(), 100u);
  // What it should be: the head squeezed into (20, 20, 60 x 60) from the top-left, the frame's 20-pixel border
  // over it.
  CxImage expected = Solid(100, 100, red);
  CxImage square;
  // Resample is not a const method, hence the cast; with a destination given, the result goes to
  // square and the source keeps its size.
  const_cast<CxImage&>(original).Resample(60, 60, 1, &square);
  // The placement counts from the top while picture rows count from the bottom. For y = 0 the
  // target row is 99 - 20 = 79 and the source row is 59, the top row of each.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      expected.SetPixelColor(20 + x, 99 - (20 + y), square.GetPixelColor(x, 59 - y));
  EXPECT_GE(Psnr(head, expected), 35);
  // Column 50 is 50 - 20 = 30 in the square. Row 50 belongs to y = 29, which is source row 59 - 29
  // = 30.
  EXPECT_TRUE(SameColour(head.GetPixelColor(50, 50), square.GetPixelColor(30, 30)));

  // A zero placement changes nothing.
  DecorationItem empty = item;
  // One zero dimension is enough to refuse the placement; the height is tried separately with the
  // still function.
  empty.nWidth = 0;
  CxImage untouched = Gradient(100, 100);
  EXPECT_EQ(ComposeDecoration(&untouched, empty), 0);
  EXPECT_GE(Psnr(untouched, original), 99);
  empty = item;
  empty.nHeight = 0;
  EXPECT_EQ(ComposeAnimatedHeadStill(&untouched, empty), 0);
  EXPECT_GE(Psnr(untouched, original), 99);
  // No frame picture: nothing either.
  DecorationItem none;
  none.nWidth = none.nHeight = 10;
  EXPECT_EQ(ComposeDecoration(&untouched, none), 0);
}

TEST(PictureFunctionsTest, LargePictureAbove150Pixels) {
  // The border colours tell which frame was used, red for the small and blue for the large. Both
  // borders are a tenth of their frame, so one placement suits either.
  CxImage small = Frame(50, 5, Rgb(255, 0, 0)), large = Frame(300, 30, Rgb(0, 0, 255));
  DecorationItem item;
  item.nX = 5;
  item.nY = 5;
  item.nWidth = 40;
  item.nHeight = 40;
  item.pSmall = &small;
  item.pLarge = &large;
  struct Case {
    uint32_t width;
    RGBQUAD border;
  };
  // The switch lies strictly above 150: a head of exactly 150 still gets the small frame.
  for (const Case& c : {Case{150, Rgb(255, 0, 0)}, Case{151, Rgb(0, 0, 255)}}) {
    CxImage head = Gradient(c.width, c.width);
    ASSERT_EQ(ComposeDecoration(&head, item), 1) << c.width;
    // The border scales with the head to about 15 pixels, 5 * 150 / 50, so (1, 1) lies well inside
    // it.
    EXPECT_TRUE(SameColour(head.GetPixelColor(1, 1), c.border)) << c.width;
  }
  // The still of an animated head: only the head square, the rest black.
  CxImage head = Gradient(100, 100);
  item.pLarge = nullptr;
  ASSERT_EQ(ComposeAnimatedHeadStill(&head, item), 1);
  // On a 100-pixel head the 50-pixel placement doubles, and the head square spans 10 to 90. So (2,
  // 2) is outside it and (50, 50) inside.
  EXPECT_TRUE(SameColour(head.GetPixelColor(2, 2), Rgb(0, 0, 0)));
  EXPECT_FALSE(SameColour(head.GetPixelColor(50, 50), Rgb(0, 0, 0)));
}

TEST(PictureFunctionsTest, RestoreAndBlendByPixel) {
  const RGBQUAD black = Rgb(0, 0, 0), white = Rgb(255, 255, 255);
  CxImage target = Solid(20, 20, black), source = Solid(20, 20, white);
  ASSERT_EQ(RestoreCircle(&target, &source, 10, 10, 5), 1);
  EXPECT_TRUE(SameColour(target.GetPixelColor(10, 10), white));
  EXPECT_TRUE(SameColour(target.GetPixelColor(14, 10), white));  // on the circle: 4^2 <= 25
  EXPECT_TRUE(SameColour(target.GetPixelColor(13, 13), white));  // inside the square of half side 5 / 1.414
  EXPECT_TRUE(SameColour(target.GetPixelColor(14, 14), black));  // outside both
  EXPECT_TRUE(SameColour(target.GetPixelColor(15, 10), black));  // the range stops below a + c
  // The left end is included, since 5^2 = 25 <= 25, so the columns tested run from 5 up to but not
  // including 15.
  EXPECT_TRUE(SameColour(target.GetPixelColor(5, 10), white));

  // Masked: pixels already at 255 in the mask keep the target; the dirty rectangle grows by 1.5 radii.
  CxImage t2 = Solid(40, 40, black), mask = Solid(40, 40, black);
  mask.SetPixelColor(20, 20, white);
  RECT dirty{18, 18, 22, 22};
  ASSERT_EQ(RestoreCircleMasked(&t2, &source, 20, 20, 4, &mask, &dirty), 0);  // sizes differ
  CxImage s2 = Solid(40, 40, white);
  ASSERT_EQ(RestoreCircleMasked(&t2, &s2, 20, 20, 4, &mask, &dirty), 1);
  // With radius 4 the margin is 6, so 20 - 6 = 14 and 20 + 6 = 26 on both axes, and the old
  // rectangle 18 to 22 is absorbed.
  EXPECT_EQ(dirty.left, 14);
  EXPECT_EQ(dirty.top, 14);
  EXPECT_EQ(dirty.right, 26);
  EXPECT_EQ(dirty.bottom, 26);
  EXPECT_TRUE(SameColour(t2.GetPixelColor(20, 20), black));
  EXPECT_TRUE(SameColour(t2.GetPixelColor(21, 20), white));
  // A restored pixel is marked 255 in the mask, so a later pass over the same place leaves it
  // alone.
  EXPECT_TRUE(SameColour(mask.GetPixelColor(21, 20), white));
  RECT edge{30, 30, 31, 31};
  ASSERT_EQ(RestoreCircleMasked(&t2, &s2, 2, 2, 4, &mask, &edge), 1);
  EXPECT_EQ(edge.left, 0);  // a - 1.5 c is cut at 0
  // The rectangle is only ever extended: this brush ends at 2 + 6 = 8, and the old right edge of
  // 31 stays.
  EXPECT_EQ(edge.right, 31);
  EXPECT_EQ(RestoreCircleMasked(&t2, &s2, 2, 2, 4, nullptr, &edge), 0);
  EXPECT_EQ(RestoreCircleMasked(&t2, &s2, 2, 2, 4, &mask, nullptr), 0);

  // Blend: mask 255 copies, 0 keeps, 128 gives the truncated weighted mean.
  CxImage t3 = Solid(3, 1, Rgb(100, 0, 50)), s3 = Solid(3, 1, Rgb(201, 255, 151)), m3(3, 1, 24);
  m3.SetPixelColor(0, 0, Rgb(255, 255, 255));
  m3.SetPixelColor(1, 0, Rgb(0, 0, 0));
  m3.SetPixelColor(2, 0, Rgb(128, 128, 128));
  // The rectangle reaches past the 3 x 1 picture on every side, so the blend has to cut it to the
  // picture before touching pixels.
  RECT all{-5, -5, 50, 50};
  ASSERT_EQ(BlendByMask(&t3, &s3, &m3, &all), 1);
  EXPECT_TRUE(SameColour(t3.GetPixelColor(0, 0), Rgb(201, 255, 151)));
  EXPECT_TRUE(SameColour(t3.GetPixelColor(1, 0), Rgb(100, 0, 50)));
  // 201 * 128/255 + 100 * 127/255 = 150.7; 255 * 128/255 = 128; 151 * 128/255 + 50 * 127/255 = 100.7
  EXPECT_TRUE(SameColour(t3.GetPixelColor(2, 0), Rgb(150, 128, 100)));
}

TEST(PictureFunctionsTest, TransparentToWhiteAndConvertBpp) {
  CxImage img = Gradient(4, 4);
  img.AlphaCreate();
  img.AlphaSet(1, 2, 0);
  TransparentToWhite(&img);
  EXPECT_TRUE(SameColour(img.GetPixelColor(1, 2), Rgb(255, 255, 255)));
  // The alpha is raised to 255 along with the colour change; otherwise the white pixel would still
  // be drawn as transparent.
  EXPECT_EQ(img.AlphaGet(1, 2), 255);
  EXPECT_FALSE(SameColour(img.GetPixelColor(0, 0), Rgb(255, 255, 255)));

  CxImage pal(3, 1, 8);
  pal.SetPixelIndex(0, 0, 9);
  pal.SetTransIndex(9);
  TransparentToWhite(&pal);
  EXPECT_TRUE(SameColour(pal.GetPixelColor(0, 0), Rgb(255, 255, 255)));
  // In a palette picture transparency hangs on the index, so whitening must also leave the pixel
  // no longer transparent.
  EXPECT_FALSE(pal.IsTransparent(0, 0));

  CxImage wide = Gradient(4, 4);
  EXPECT_EQ(ConvertBpp(&wide, 24), 24);
  EXPECT_EQ(ConvertBpp(&wide, 8), 24);  // at 24 nothing happens
  EXPECT_EQ(wide.GetBpp(), 24u);
  CxImage narrow(4, 4, 8);
  // 1 reports a conversion that was carried out, 24 a picture that already had that depth.
  EXPECT_EQ(ConvertBpp(&narrow, 24), 1);
  EXPECT_EQ(narrow.GetBpp(), 24u);
}

namespace {

// The canvas's colours over black as a 24-bit picture.
CxImage CanvasPicture(HPKCANVAS canvas) {
  SIZE size{};
  GetCanvasSize(canvas, &size);
  CxImage out(size.cx, size.cy, 24);
  for (LONG y = 0; y < size.cy; ++y)
    for (LONG x = 0; x < size.cx; ++x) {
      uint32_t p = CanvasPixel(canvas, x, y);
      // CanvasPixel counts y from the top and the picture from the bottom, so row 0 of a 60-row
      // canvas goes to row 59. Premultiplied colours are already what they look like over black,
      // so the alpha can be dropped without a division.
      out.SetPixelColor(x, size.cy - 1 - y, Rgb(BYTE(p >> 16), BYTE(p >> 8), BYTE(p)));
    }
  return out;
}

}  // namespace

// The guide lines as the editor shows them over a picture; CUSTOMHEAD_WRITE_GOLDENS=1 writes the pictures anew.
TEST(PictureFunctionsTest, GuideLinesMatchTheirGoldenPictures) {
  struct Case {
    const char* golden;
    std::function<void(HDC)> draw;
  };
  const Case cases[] = {
      {"thirds_grid.png", [](HDC dc) { DrawThirdsGrid(RGB(255, 255, 255), dc, 4, 6, 64, 54); }},
      {"dotted_circle.png", [](HDC dc) { DrawDottedCircle(25, dc, 34, 30); }},
      {"circle.png", [](HDC dc) { DrawCircle(RGB(0, 200, 255), 12, dc, 20, 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    HPKCANVAS canvas = CreateCanvas(70, 60, nullptr);
    c.draw(GetCanvasHandle(canvas));
    CxImage drawn = CanvasPicture(canvas);
    // The pixels have been copied into drawn, so the canvas can go before a failing ASSERT below
    // could leave it behind.
    DeleteCanvas(canvas);
    const std::wstring path = win::Utf8ToWide(std::string(CUSTOMHEAD_GOLDEN_DIR) + "/" + c.golden);
    // Any value of the variable turns writing on, even 0. The picture just saved is then loaded
    // and compared, so such a run checks the round trip through PNG and not the earlier golden
    // picture.
    if (getenv("CUSTOMHEAD_WRITE_GOLDENS")) {
      ASSERT_TRUE(drawn.Save(path.c_str(), CXIMAGE_FORMAT_PNG));
    }
    CxImage golden;
    ASSERT_TRUE(golden.Load(path.c_str()));
    EXPECT_GE(Psnr(drawn, golden), 99);
  }
}
