// Depth changes, geometry and colour: exact where pixels only move, against ImageMagick's pictures where they
// are computed (the golden PNGs of tests/golden were made from source.png with convert).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ImageTestSupport.h"

using ximage_test::Photo;
using ximage_test::Psnr;
using ximage_test::SamePixels;

namespace {

// XIMAGE_GOLDEN_DIR must be defined by the build as a string literal. The path is widened because
// Load is called with wide names here.
std::wstring Golden(const char* name) {
  return win::Utf8ToWide(std::string(XIMAGE_GOLDEN_DIR) + "/" + name);
}

// The centre w x h of a picture.
CxImage Centre(const CxImage& img, long w, long h) {
  // Crop is not const, hence the cast, but the result goes to out. For 36 x 28 out of 64 x 48,
  // left is 14 and top is 10, and the region ends before column 50 and row 38. An odd difference
  // is rounded down.
  CxImage out;
  long left = (long(img.GetWidth()) - w) / 2, top = (long(img.GetHeight()) - h) / 2;
  const_cast<CxImage&>(img).Crop(left, top, left + w, top + h, &out);
  return out;
}

// Takes the channels in the usual order and stores them in RGBQUAD's, which begins with blue.
RGBQUAD Rgb(BYTE r, BYTE g, BYTE b) {
  return RGBQUAD{b, g, r, 0};
}

}  // namespace

TEST(DepthTest, IncreaseAndDecreaseBpp) {
  // Each check builds its own pictures and returns one verdict, so the cases don't depend on each
  // other and a failure is reported by name.
  struct Case {
    const char* name;
    std::function<bool()> check;
  };
  const Case cases[] = {
      {"1 bit to 24 keeps the palette colours",
       [] {
         CxImage img(5, 3, 1);
         RGBQUAD pal[2] = {Rgb(10, 20, 30), Rgb(200, 100, 50)};
         img.SetPalette(pal, 2);
         img.SetPixelIndex(2, 1, 1);
         CxImage wide(img);
         return wide.IncreaseBpp(24) && wide.GetBpp() == 24 && SamePixels(img, wide) &&
                wide.GetPixelColor(2, 1).rgbRed == 200;
       }},
      {"4 bits to 8 keeps indexes and palette",
       [] {
         // The indexes are 0, 2, up to 12, all within 4 bits; the other row keeps the index it was
         // created with.
         CxImage img(7, 2, 4);
         for (int x = 0; x < 7; ++x)
           img.SetPixelIndex(x, 1, static_cast<uint8_t>(x * 2));
         CxImage wide(img);
         return wide.IncreaseBpp(8) && wide.GetBpp() == 8 && wide.GetPixelIndex(6, 1) == 12 && SamePixels(img, wide);
       }},
      {"8 bits to 24 turns the transparent index into a colour",
       [] {
         // At 24 bits there is no index left to mark, so transparency has to go by colour. The
         // check needs pixel (1, 0) to differ in colour from entry 255, or it would count as
         // transparent too.
         CxImage img(2, 2, 8);
         img.SetTransIndex(255);
         img.SetPixelIndex(0, 0, 255);
         return img.IncreaseBpp(24) && img.IsTransparent(0, 0) && !img.IsTransparent(1, 0);
       }},
      {"increase to a lower depth changes nothing", [] {
         // Asking for fewer bits here succeeds without doing anything, whereas DecreaseBpp in the
         // next case returns false when asked for more.
         CxImage img(2, 2, 8);
         return img.IncreaseBpp(4) && img.GetBpp() == 8;
       }},
      {"decrease to a higher depth is refused", [] {
         CxImage img(2, 2, 4);
         return !img.DecreaseBpp(8, false) && img.GetBpp() == 4;
       }},
      {"24 to 8 with a palette that holds every colour is exact",
       [] {
         // Red is i, so all 256 entries differ. Every pixel takes its colour from this palette,
         // which leaves no error to spread: the result is exact even with diffusion switched on.
         RGBQUAD pal[256] = {};
         for (int i = 0; i < 256; ++i)
           pal[i] = Rgb(static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2));
         CxImage img(16, 16, 24);
         for (int y = 0; y < 16; ++y)
           for (int x = 0; x < 16; ++x)
             img.SetPixelColor(x, y, pal[(x * 16 + y * 5) % 256]);
         CxImage narrow(img);
         return narrow.DecreaseBpp(8, true, pal) && narrow.GetBpp() == 8 && SamePixels(img, narrow);
       }},
      {"24 to 8 without diffusion picks the nearest entry of any palette",
       [] {
         // Palette and pixels come from one generator with a fixed start. The check holds whatever
         // values it gives, as it compares two ways of finding the nearest entry rather than fixed
         // indexes.
         RGBQUAD pal[256] = {};
         uint32_t s = 7;
         auto next = [&s] { return static_cast<BYTE>((s = s * 1103515245u + 12345u) >> 16); };
         for (RGBQUAD& p : pal)
           p = Rgb(next(), next(), next());
         pal[9] = pal[200];  // equal entries: the lower index wins
         CxImage img(64, 32, 24);
         for (int y = 0; y < 32; ++y)
           for (int x = 0; x < 64; ++x)
             img.SetPixelColor(x, y, Rgb(next(), next(), next()));
         CxImage narrow(img);
         if (!narrow.DecreaseBpp(8, false, pal))
           return false;
         // DecreaseBpp and GetNearestIndex must agree on the index and not just on the colour, so
         // both have to settle ties the same way.
         for (int y = 0; y < 32; ++y)
           for (int x = 0; x < 64; ++x)
             if (narrow.GetPixelIndex(x, y) != narrow.GetNearestIndex(img.GetPixelColor(x, y)))
               return false;
         return true;
       }},
      {"24 to 1 without diffusion splits at mid grey",
       [] {
         CxImage img(2, 1, 24);
         img.SetPixelColor(0, 0, Rgb(100, 100, 100));
         img.SetPixelColor(1, 0, Rgb(160, 160, 160));
         return img.DecreaseBpp(1, false) && img.GetBpp() == 1 && img.GetPixelIndex(0, 0) == 0 &&
                img.GetPixelIndex(1, 0) == 1;
       }},
      {"24 to 1 with diffusion keeps the mean of a mid grey",
       [] {
         // Value 128 lies about halfway between black and white, so diffusion should set close to
         // 512 of the 1024 pixels. The bounds allow 51 either way.
         CxImage img(32, 32, 24);
         for (int y = 0; y < 32; ++y)
           for (int x = 0; x < 32; ++x)
             img.SetPixelColor(x, y, Rgb(128, 128, 128));
         if (!img.DecreaseBpp(1, true))
           return false;
         // Indexes are 0 or 1, so their sum is the number of set pixels.
         int ones = 0;
         for (int y = 0; y < 32; ++y)
           for (int x = 0; x < 32; ++x)
             ones += img.GetPixelIndex(x, y);
         return ones > 460 && ones < 564;  // about half of 1024
       }},
      {"24 to 8 default palette with diffusion stays close",
       [] {
         // More than 20 dB means a mean squared error below about 650 per colour byte.
         CxImage img = Photo(64, 48);
         CxImage narrow(img);
         return narrow.DecreaseBpp(8, true) && Psnr(img, narrow) > 20;
       }},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.check()) << c.name;
}

TEST(GeometryTest, ResampleAndRotateMatchImageMagick) {
  CxImage source;
  ASSERT_TRUE(source.Load(Golden("source.png").c_str())) << source.GetLastError();
  // Ties the stored source to Photo. If Photo changes, source.png and the pictures made from it
  // have to be made again.
  ASSERT_TRUE(SamePixels(source, Photo(64, 48)));
  struct Case {
    const char* golden;
    std::function<bool(CxImage&)> run;
    long centreW, centreH;  // compared region (0: all)
  };
  const Case cases[] = {
      {"resample_40x30.png", [](CxImage& i) { return i.Resample(40, 30, 0); }, 0, 0},
      {"resample_96x72.png", [](CxImage& i) { return i.Resample(96, 72, 0); }, 0, 0},
      // The bounding boxes differ by a pixel or two: compare the middle, away from the corners.
      {"rotate_30.png", [](CxImage& i) { return i.Rotate(30); }, 36, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // The operations change the picture in place, so each case works on a copy.
    CxImage img(source), golden;
    ASSERT_TRUE(c.run(img));
    ASSERT_TRUE(golden.Load(Golden(c.golden).c_str()));
    // Turned by 30 degrees, the corners of the 36 x 28 region reach about 22.6 columns and 21.1
    // rows from the centre, inside the source's 32 and 24, so no filled-in corner is compared. For
    // whole pictures Psnr returns 0 when the sizes differ, so that branch checks the size too.
    if (c.centreW)
      EXPECT_GE(Psnr(Centre(img, c.centreW, c.centreH), Centre(golden, c.centreW, c.centreH)), 35);
    else
      EXPECT_GE(Psnr(img, golden), 35);
  }
}

TEST(GeometryTest, QuarterTurnsCropAndFastResampleMovePixelsExactly) {
  CxImage img = Photo(5, 3);
  img.AlphaCreate();
  // One marked alpha value lets the corner be followed through each turn. Rows count from the
  // bottom, so y = 0 is the last row.
  img.AlphaSet(4, 0, 7);  // bottom-right
  CxImage left, right, half, back;
  ASSERT_TRUE(img.RotateLeft(&left));
  ASSERT_TRUE(img.RotateRight(&right));
  EXPECT_EQ(left.GetWidth(), 3u);
  EXPECT_EQ(left.GetHeight(), 5u);
  // Counter-clockwise: the bottom-right corner goes to the top right.
  EXPECT_EQ(left.AlphaGet(2, 4), 7);
  // Clockwise: the bottom-right corner goes to the bottom left.
  EXPECT_EQ(right.AlphaGet(0, 0), 7);
  ASSERT_TRUE(left.RotateRight(&back));
  EXPECT_TRUE(SamePixels(img, back));
  ASSERT_TRUE(img.Rotate(180, &half));
  // A half turn takes (4, 0) to the opposite corner, (0, 2).
  EXPECT_EQ(half.AlphaGet(0, 2), 7);
  // Negative angles turn counter-clockwise, so this must match RotateLeft.
  ASSERT_TRUE(img.Rotate(-90, &back));
  EXPECT_TRUE(SamePixels(left, back));

  // Crop counts rows from the top.
  CxImage crop;
  // Right and bottom are exclusive: columns 1 to 3 and the top two rows give 3 x 2.
  ASSERT_TRUE(img.Crop(1, 0, 4, 2, &crop));
  EXPECT_EQ(crop.GetWidth(), 3u);
  EXPECT_EQ(crop.GetHeight(), 2u);
  // Both are top rows: y = 1 in the crop of height 2 and y = 2 in the source of height 3.
  RGBQUAD a = crop.GetPixelColor(0, 1), b = img.GetPixelColor(1, 2);
  EXPECT_EQ(a.rgbRed, b.rgbRed);
  EXPECT_EQ(a.rgbBlue, b.rgbBlue);
  // Left equals right, so the region is empty and is refused.
  EXPECT_FALSE(img.Crop(2, 1, 2, 3, &crop));

  // Fast resampling to twice the size repeats every pixel.
  CxImage twice;
  ASSERT_TRUE(img.Resample(10, 6, 1, &twice));
  for (long y = 0; y < 6; ++y)
    for (long x = 0; x < 10; ++x) {
      RGBQUAD p = twice.GetPixelColor(x, y), q = img.GetPixelColor(x / 2, y / 2);
      ASSERT_TRUE(p.rgbRed == q.rgbRed && p.rgbGreen == q.rgbGreen && p.rgbBlue == q.rgbBlue &&
                  p.rgbReserved == q.rgbReserved);
    }
  EXPECT_FALSE(img.Resample(0, 4));
}

TEST(ColourTest, HslRoundTripAndLight) {
  // Hue is one byte for the whole circle (1.4 degrees a step): a saturated colour between two steps comes back
  // up to 4 off in one channel; greys and the colours of photos come back within 1.
  struct Case {
    RGBQUAD colour;
    int bound;
  };
  const Case cases[] = {{Rgb(0, 0, 0), 0},         {Rgb(255, 255, 255), 0}, {Rgb(128, 128, 128), 0},
                        {Rgb(255, 0, 0), 1},       {Rgb(0, 255, 0), 1},     {Rgb(0, 0, 255), 1},
                        {Rgb(200, 150, 100), 1},   {Rgb(30, 60, 90), 1},    {Rgb(12, 200, 180), 1},
                        {Rgb(250, 240, 230), 1},   {Rgb(90, 10, 40), 1},    {Rgb(128, 64, 32), 1},
                        {Rgb(1, 2, 3), 1},         {Rgb(120, 110, 100), 1}, {Rgb(255, 255, 0), 4}};
  // The largest difference in any one channel after going to HSL and back. The bytes are promoted
  // to int before subtracting, so a negative difference doesn't wrap.
  auto error = [](RGBQUAD c) {
    RGBQUAD back = CxImage::HSLtoRGB(CxImage::RGBtoHSL(c));
    return std::max({abs(back.rgbRed - c.rgbRed), abs(back.rgbGreen - c.rgbGreen), abs(back.rgbBlue - c.rgbBlue)});
  };
  for (const Case& c : cases)
    EXPECT_LE(error(c.colour), c.bound) << int(c.colour.rgbRed) << "," << int(c.colour.rgbGreen) << ","
                                        << int(c.colour.rgbBlue);
  int worst = 0;
  // Steps of 5 include both 0 and 255 and give 52 values a channel, 140,608 colours in all. Only
  // the worst is checked, which keeps a failure to one message.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5)
        worst = std::max(worst, error(Rgb(static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b))));
  EXPECT_LE(worst, 4);
  // The HSL result uses the same struct: hue in rgbRed, saturation in rgbGreen, lightness in
  // rgbBlue. Pure red has a lightness of 127.5, rounded up to 128.
  RGBQUAD red = CxImage::RGBtoHSL(Rgb(255, 0, 0));
  EXPECT_EQ(red.rgbRed, 0);
  EXPECT_EQ(red.rgbGreen, 255);
  EXPECT_EQ(red.rgbBlue, 128);

  CxImage img(1, 1, 24);
  img.SetPixelColor(0, 0, Rgb(100, 150, 200));
  // Adds 20 to each channel, giving 120, 170 and 220. The next call starts from these values, not
  // from the original ones.
  ASSERT_TRUE(img.Light(20, 0));
  EXPECT_EQ(img.GetPixelColor(0, 0).rgbRed, 120);
  ASSERT_TRUE(img.Light(0, 100));  // doubles the distance from 128
  // 128 + 2 * (120 - 128) = 112. Blue would be 128 + 2 * (220 - 128) = 312 and is held at 255
  // instead of wrapping.
  EXPECT_EQ(img.GetPixelColor(0, 0).rgbRed, 112);
  EXPECT_EQ(img.GetPixelColor(0, 0).rgbBlue, 255);
}
