// The octree quantizer: palettes of pictures with few and with many colours, the DIB kinds it reads.
#include <gtest/gtest.h>

#include <set>

#include <xImage/Quantizer.h>
#include "PictureSupport.h"

using namespace custom_head_test;

namespace {

BITMAPINFOHEADER Header(const CxImage& img) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = static_cast<LONG>(img.GetWidth());
  h.biHeight = static_cast<LONG>(img.GetHeight());
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(img.GetBpp());
  return h;
}

// Quantizes with the animated heads' settings and reduces the picture to the palette with error diffusion.
std::vector<RGBQUAD> Reduce(CxImage& img) {
  CQuantizer q(256, 8, 256);
  BITMAPINFOHEADER h = Header(img);
  EXPECT_EQ(q.AddPixels(&h, img.GetPalette(), img.GetNumColors(), img.GetBits(), img.GetSize()), 1);
  EXPECT_LE(q.GetLeafCount(), 256u);
  std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
  q.BuildPalette(pal.data());
  EXPECT_TRUE(img.DecreaseBpp(8, true, pal.data()));
  pal.resize(q.GetColorCount());
  return pal;
}

}  // namespace

TEST(QuantizerTest, FewColoursAreKeptExactly) {
  CxImage img(40, 30, 24);
  std::set<uint32_t> colours;
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      uint32_t i = (x * 7 + y * 13) % 256;  // 256 colours, far apart in every channel
      RGBQUAD c = Rgb(static_cast<BYTE>(i), static_cast<BYTE>((i * 97) & 0xFF), static_cast<BYTE>((i * 31 + 5) & 0xFF));
      img.SetPixelColor(x, y, c);
      colours.insert((uint32_t(c.rgbRed) << 16) | (c.rgbGreen << 8) | c.rgbBlue);
    }
  ASSERT_EQ(colours.size(), 256u);
  const CxImage original = img;
  std::vector<RGBQUAD> pal = Reduce(img);
  EXPECT_EQ(pal.size(), 256u);
  std::set<uint32_t> got;
  for (const RGBQUAD& c : pal)
    got.insert((uint32_t(c.rgbRed) << 16) | (c.rgbGreen << 8) | c.rgbBlue);
  EXPECT_EQ(got, colours);
  EXPECT_GE(Psnr(img, original), 99);
}

TEST(QuantizerTest, PhotoLikeFrameStaysClose) {
  // A face-like frame: warm tones under soft light, a darker background.
  CxImage img(120, 120, 24);
  for (uint32_t y = 0; y < 120; ++y)
    for (uint32_t x = 0; x < 120; ++x) {
      double r = hypot(x - 60.0, y - 60.0), light = 0.75 + 0.25 * cos(x / 19.0) * cos(y / 23.0);
      bool face = r < 45;
      img.SetPixelColor(x, y, face ? Rgb(static_cast<BYTE>(230 * light), static_cast<BYTE>(180 * light),
                                         static_cast<BYTE>(150 * light))
                                   : Rgb(static_cast<BYTE>(40 + x / 3), static_cast<BYTE>(70 + y / 4),
                                         static_cast<BYTE>(110 + (x + y) / 5)));
    }
  const CxImage original = img;
  std::vector<RGBQUAD> pal = Reduce(img);
  EXPECT_GT(pal.size(), 128u);
  EXPECT_GE(Psnr(img, original), 30);
}

TEST(QuantizerTest, ReadsPaletteDibsAndRefusesOthers) {
  struct Case {
    const char* name;
    WORD bpp;
    int width;
    std::vector<BYTE> bits;
    int result;
    UINT leaves;
  };
  RGBQUAD palette[16] = {};
  for (int i = 0; i < 16; ++i)
    palette[i] = RGBQUAD{static_cast<BYTE>(i * 16), 0, static_cast<BYTE>(255 - i * 16), static_cast<BYTE>(i)};
  const Case cases[] = {
      {"1 bit", 1, 9, {0xAA, 0x80, 0, 0}, 1, 2},
      {"4 bits", 4, 3, {0x12, 0x30, 0, 0}, 1, 3},
      {"8 bits", 8, 4, {5, 5, 6, 7}, 1, 3},
      {"8 bits past the palette", 8, 2, {200, 15, 0, 0}, 1, 1},
      {"16 bits", 16, 2, {1, 2, 3, 4}, 0, 0},
      {"32 bits", 32, 1, {1, 2, 3, 4}, 0, 0},
      {"rows longer than the bytes", 24, 5, {1, 2, 3, 4}, 0, 0},
  };
  for (const Case& c : cases) {
    CQuantizer q(256, 8, 256);
    BITMAPINFOHEADER h{};
    h.biWidth = c.width;
    h.biHeight = 1;
    h.biBitCount = c.bpp;
    EXPECT_EQ(q.AddPixels(&h, palette, 16, c.bits.data(), c.bits.size()), c.result) << c.name;
    EXPECT_EQ(q.GetLeafCount(), c.leaves) << c.name;
  }
  // The palette's fourth byte is the alpha of its colour.
  CQuantizer q(256, 8, 256);
  BITMAPINFOHEADER h{};
  h.biWidth = 1;
  h.biHeight = 1;
  h.biBitCount = 8;
  BYTE one[4] = {9, 0, 0, 0};
  ASSERT_EQ(q.AddPixels(&h, palette, 16, one, 4), 1);
  RGBQUAD out[256] = {};
  q.BuildPalette(out);
  EXPECT_EQ(out[0].rgbReserved, 9);
  EXPECT_EQ(out[0].rgbBlue, 144);
}

TEST(QuantizerTest, TreeIsReducedToTheMaximumAndFewOutputsAreMeans) {
  // 64 shades of grey into at most 8 leaves.
  CxImage img(64, 1, 24);
  for (uint32_t x = 0; x < 64; ++x)
    img.SetPixelColor(x, 0, Rgb(static_cast<BYTE>(x * 4), static_cast<BYTE>(x * 4), static_cast<BYTE>(x * 4)));
  BITMAPINFOHEADER h = Header(img);
  CQuantizer eight(8, 8, 256);
  ASSERT_EQ(eight.AddPixels(&h, nullptr, 0, img.GetBits(), img.GetSize()), 1);
  EXPECT_LE(eight.GetLeafCount(), 8u);
  EXPECT_GE(eight.GetLeafCount(), 2u);
  // Fewer than 16 outputs: each is the pixel-weighted mean of its share of the leaves.
  CQuantizer two(256, 8, 2);
  ASSERT_EQ(two.AddPixels(&h, nullptr, 0, img.GetBits(), img.GetSize()), 1);
  EXPECT_EQ(two.GetLeafCount(), 64u);
  RGBQUAD out[2] = {};
  two.BuildPalette(out);
  // Leaves in tree order are the greys in order: the first half 0..124 (mean 62), the second 128..252 (mean 190).
  EXPECT_EQ(out[0].rgbRed, 62);
  EXPECT_EQ(out[1].rgbRed, 190);
}
