// Animations: every frame of a file through CxImageHelper::LoadGif, the one-map GIF encoder read back by giflib,
// mixing pictures, the automatic palette and area averaging when shrinking.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <string.h>

#include <xImage/xmemfile.h>
#include <xImage/ximagif.h>

#include "ImageTestSupport.h"

namespace {

const RGBQUAD kRed{0, 0, 255, 0}, kGreen{0, 255, 0, 0}, kBlue{255, 0, 0, 0}, kWhite{255, 255, 255, 0};

// An 8-bit frame of one colour (index 1) of a palette whose entry 0 is white.
CxImage Solid(uint32_t w, uint32_t h, RGBQUAD c, uint8_t disposal, long x, long y, uint32_t delay = 5) {
  CxImage img(w, h, 8, CXIMAGE_FORMAT_GIF);
  std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
  pal[0] = kWhite;
  pal[1] = c;
  img.SetPalette(pal.data(), 256);
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t i = 0; i < w; ++i)
      img.SetPixelIndex(i, j, 1);
  img.SetDisposalMethod(disposal);
  img.SetXOffset(x);
  img.SetYOffset(y);
  img.SetFrameDelay(delay);
  return img;
}

std::vector<uint8_t> Bytes(CxMemFile& mem) {
  uint8_t* p = mem.GetBuffer(false);
  return std::vector<uint8_t>(p, p + mem.Size());
}

int ReadBytes(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<std::pair<const uint8_t*, size_t>*>(gif->UserData);
  size_t n = static_cast<size_t>(len) < r->second ? static_cast<size_t>(len) : r->second;
  memcpy(buf, r->first, n);
  r->first += n;
  r->second -= n;
  return static_cast<int>(n);
}

// The file as giflib's slurp reads it (null when giflib refuses it).
struct Slurped {
  GifFileType* gif = nullptr;
  ~Slurped() {
    int e = 0;
    if (gif)
      DGifCloseFile(gif, &e);
  }
};

void Slurp(const std::vector<uint8_t>& bytes, Slurped& out) {
  auto reader = std::make_pair(bytes.data(), bytes.size());
  int error = 0;
  out.gif = DGifOpen(&reader, ReadBytes, &error);
  ASSERT_TRUE(out.gif);
  ASSERT_EQ(DGifSlurp(out.gif), GIF_OK);
}

// (x, y from the top) of a frame.
RGBQUAD At(const CxImage& f, long x, long top) {
  return f.GetPixelColor(x, f.GetHeight() - 1 - top, false);
}

bool Same(RGBQUAD a, RGBQUAD b) {
  return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

struct Frames {
  CxImage** f = nullptr;
  int n = 0;
  explicit Frames(CxFile* file) : f(CxImageHelper::LoadGif(file, n)) {}
  explicit Frames(const std::vector<uint8_t>& bytes) {
    CxMemFile mem(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    mem.Open();
    f = CxImageHelper::LoadGif(&mem, n);
  }
  ~Frames() { CxImageHelper::ReleaseGif(f, n); }
};

}  // namespace

TEST(CxImageHelperTest, LoadGifComposesEveryFrameAt8Bits) {
  // Frame 0: 4 x 4 red, kept. Frame 1: green 2 x 2 at the top left, restored to background. Frame 2: blue 2 x 2
  // at the bottom right with a transparent pixel. Written with a colour map per frame, and on one shared map.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one global map" : "a map per frame");
    CxImage f0 = Solid(4, 4, kRed, 1, 0, 0), f1 = Solid(2, 2, kGreen, 2, 0, 0), f2 = Solid(2, 2, kBlue, 0, 2, 2, 9);
    if (shared) {
      // One palette for all: 1 red, 2 green, 3 blue.
      std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
      pal[0] = kWhite, pal[1] = kRed, pal[2] = kGreen, pal[3] = kBlue;
      for (CxImage* f : {&f0, &f1, &f2})
        f->SetPalette(pal.data(), 256);
      for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 2; ++x)
          f1.SetPixelIndex(x, y, 2), f2.SetPixelIndex(x, y, 3);
    }
    f2.SetPixelIndex(1, 0, 0);
    f2.SetTransIndex(0);
    f0.SetLoops(3);
    CxImage* list[3] = {&f0, &f1, &f2};
    CxMemFile mem;
    mem.Open();
    if (shared) {
      CxImageGIF encoder;
      encoder.SetLoops(-1);
      ASSERT_TRUE(encoder.Encode(&mem, list, 3, false, true)) << encoder.GetLastError();
    } else {
      ASSERT_TRUE(f0.Encode(&mem, list, 3));
    }
    Frames frames(Bytes(mem));
    ASSERT_EQ(frames.n, 3);
    for (int i = 0; i < 3; ++i) {
      const CxImage& f = *frames.f[i];
      EXPECT_EQ(f.GetBpp(), 8u);
      EXPECT_EQ(f.GetWidth(), 4u);
      EXPECT_EQ(f.GetHeight(), 4u);
      EXPECT_EQ(f.GetLoops(), 3);
    }
    const CxImage &g1 = *frames.f[1], &g2 = *frames.f[2];
    EXPECT_EQ(g2.GetFrameDelay(), 9u);
    EXPECT_TRUE(Same(At(g1, 0, 0), kGreen));
    EXPECT_TRUE(Same(At(g1, 3, 3), kRed));
    // Frame 1's area went back to the background: transparent in frame 2.
    EXPECT_GE(g2.GetTransIndex(), 0);
    EXPECT_TRUE(g2.IsTransparent(0, 3));
    EXPECT_TRUE(Same(At(g2, 2, 2), kBlue));
    EXPECT_FALSE(g2.IsTransparent(3, 0));  // frame 2's transparent pixel shows frame 0
    EXPECT_TRUE(Same(At(g2, 3, 3), kRed));
    EXPECT_TRUE(Same(At(g2, 0, 3), kRed));
  }
}

TEST(CxImageHelperTest, LoadGifRefusesWhatItCannotHandWhole) {
  CxImage f = Solid(2, 2, kRed, 0, 0, 0);
  std::vector<CxImage> many(1001, f);
  std::vector<CxImage*> list;
  for (CxImage& m : many)
    list.push_back(&m);
  auto encode = [&](int count) {
    CxMemFile mem;
    mem.Open();
    EXPECT_TRUE(f.Encode(&mem, list.data(), count));
    return Bytes(mem);
  };
  const std::vector<uint8_t> thousand = encode(1000), more = encode(1001);
  std::vector<uint8_t> cut = encode(3);
  cut.resize(cut.size() - 12);  // inside the last frame
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    int frames;
  };
  const std::vector<uint8_t> notGif = {'G', 'I', 'F', '8', '9', 'b', 0, 0};
  const Case cases[] = {
      {"1,000 frames", thousand, 1000},
      {"1,001 frames", more, 0},
      {"cut inside a frame", cut, 0},
      {"not a GIF", notGif, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames(c.bytes);
    EXPECT_EQ(frames.n, c.frames);
    EXPECT_EQ(frames.f != nullptr, c.frames > 0);
  }
  // The first frame of the cut file still decodes on its own.
  CxImage first(cut.data(), static_cast<uint32_t>(cut.size()), CXIMAGE_FORMAT_GIF);
  EXPECT_TRUE(first.IsValid());
  Frames none(static_cast<CxFile*>(nullptr));
  EXPECT_EQ(none.n, 0);
}

TEST(CxImageGIFTest, OneGlobalColourMapReadBackByGiflib) {
  struct Case {
    const char* name;
    bool samePalette;
    long loops;
    uint8_t disposal;
  };
  const Case cases[] = {
      {"frames sharing a palette", true, 0, 2},
      {"frames of their own palettes and 24 bits", false, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxImage a = Solid(6, 4, kRed, 0, 0, 0, 7), b = Solid(6, 4, c.samePalette ? kRed : kGreen, 0, 0, 0, 8);
    b.SetPixelIndex(0, 0, 0);  // a white pixel at the bottom left
    b.SetTransIndex(0);
    CxImage wide = ximage_test::Photo(6, 4);
    std::vector<CxImage*> list = {&a, &b};
    if (!c.samePalette)
      list.push_back(&wide);
    CxImageGIF encoder;
    encoder.SetLoops(c.loops);
    encoder.SetDisposalMethod(c.disposal);
    CxMemFile mem;
    mem.Open();
    ASSERT_TRUE(encoder.Encode(&mem, list.data(), static_cast<int>(list.size()))) << encoder.GetLastError();
    std::vector<uint8_t> bytes = Bytes(mem);
    Slurped s;
    ASSERT_NO_FATAL_FAILURE(Slurp(bytes, s));
    ASSERT_TRUE(s.gif->SColorMap);
    EXPECT_EQ(s.gif->SColorMap->ColorCount, 256);
    ASSERT_EQ(s.gif->ImageCount, static_cast<int>(list.size()));
    for (int i = 0; i < s.gif->ImageCount; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(s.gif->SavedImages[i].ImageDesc.ColorMap, nullptr);
      GraphicsControlBlock gcb;
      ASSERT_EQ(DGifSavedExtensionToGCB(s.gif, i, &gcb), GIF_OK);
      EXPECT_EQ(gcb.DisposalMode, c.disposal);
      EXPECT_EQ(gcb.DelayTime, i == 0 ? 7 : i == 1 ? 8 : 0);
      EXPECT_EQ(gcb.TransparentColor >= 0, i == 1);
    }
    // Frame 1 reads back with its colours and its transparent pixel.
    const SavedImage& second = s.gif->SavedImages[1];
    GraphicsControlBlock gcb;
    DGifSavedExtensionToGCB(s.gif, 1, &gcb);
    const GifColorType& inside = s.gif->SColorMap->Colors[second.RasterBits[0]];
    const RGBQUAD want = c.samePalette ? kRed : kGreen;
    EXPECT_EQ(inside.Red, want.rgbRed);
    EXPECT_EQ(inside.Green, want.rgbGreen);
    EXPECT_EQ(inside.Blue, want.rgbBlue);
    EXPECT_EQ(second.RasterBits[3 * 6], gcb.TransparentColor);  // bottom-left pixel (top-down row 3)
    // The loop count as set.
    Frames frames(bytes);
    ASSERT_GT(frames.n, 0);
    EXPECT_EQ(frames.f[0]->GetLoops(), c.loops);
  }
}

TEST(CxImageTest, MixFromKeepsTransparencyClipsAndBlends) {
  CxImage base = Solid(4, 4, kBlue, 0, 0, 0);
  // A keyed source: index 0 transparent, index 1 red.
  CxImage keyed = Solid(3, 3, kRed, 0, 0, 0);
  keyed.SetPixelIndex(1, 1, 0);
  keyed.SetTransIndex(0);
  CxImage mixed(base);
  mixed.MixFrom(keyed, -1, 2);  // its origin left of and above the middle: clipped
  EXPECT_EQ(mixed.GetBpp(), 24u);
  EXPECT_TRUE(Same(mixed.GetPixelColor(0, 2), kRed));    // source (1, 0)
  EXPECT_TRUE(Same(mixed.GetPixelColor(0, 3), kBlue));   // source (1, 1): transparent
  EXPECT_TRUE(Same(mixed.GetPixelColor(1, 3), kRed));    // source (2, 1)
  EXPECT_TRUE(Same(mixed.GetPixelColor(2, 2), kBlue));   // right of the source
  EXPECT_TRUE(Same(mixed.GetPixelColor(0, 1), kBlue));   // below it
  // An alpha plane blends.
  CxImage white(1, 1, 24);
  white.SetPixelColor(0, 0, kWhite);
  white.AlphaCreate();
  white.AlphaSet(0, 0, 128);
  CxImage blended(base);
  blended.MixFrom(white, 0, 0);
  RGBQUAD c = blended.GetPixelColor(0, 0);
  EXPECT_EQ(c.rgbBlue, 255);
  EXPECT_NEAR(c.rgbRed, 128, 1);
  EXPECT_NEAR(c.rgbGreen, 128, 1);
}

TEST(CxImageTest, AutomaticPaletteAndAreaAveragingWhenShrinking) {
  // Three colours stay exactly.
  CxImage three(9, 3, 24);
  for (long x = 0; x < 9; ++x)
    for (long y = 0; y < 3; ++y)
      three.SetPixelColor(x, y, x < 3 ? kRed : x < 6 ? kGreen : kBlue);
  CxImage reduced(three);
  ASSERT_TRUE(reduced.DecreaseBppAuto(true));
  EXPECT_EQ(reduced.GetBpp(), 8u);
  EXPECT_TRUE(ximage_test::SamePixels(three, reduced));
  // A one-pixel checkerboard halved: every output pixel is the mean of its 2 x 2 block.
  CxImage board(8, 8, 24);
  for (long x = 0; x < 8; ++x)
    for (long y = 0; y < 8; ++y)
      board.SetPixelColor(x, y, (x + y) % 2 ? kWhite : RGBQUAD{0, 0, 0, 0});
  ASSERT_TRUE(board.Resample(4, 4, 0));
  for (long x = 0; x < 4; ++x)
    for (long y = 0; y < 4; ++y)
      EXPECT_NEAR(board.GetPixelColor(x, y).rgbGreen, 128, 1) << x << "," << y;
}
