// Overlap and Merge: frame counts from the sources' counts, where each source lands, the refusals that write
// nothing, and the same through streams.
#include <GifKit/GifKit.h>
#include <win/com.h>

#include "GifKitTestSupport.h"

using namespace gifkit_test;

namespace {

// Encodes small GIFs whose frames each have a colour of their own, runs Util::GIF::Overlap and
// Util::GIF::Merge on them, and decodes the result to see which source frame shows at chosen
// pixels. Coloured makes the sources, the fixture's Put saves them in a temporary folder of the
// test and returns the path, and Name turns a decoded pixel back into a colour letter. The
// expected letter is worked out from the frame number and the source's frame count, so wrong
// timing and wrong placement both show up. The last test compares ImageMagick's files with stored
// goldens instead.
class GifKitOverlapMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MountStorages();
    dir_ = vocora::testing::MakeTempDir("overlap") + "/";
  }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(dir_ + name, bytes);
    return dir_ + name;
  }
  std::string dir_;
};

// w x h of one colour per frame (red, green, blue, yellow, ...), with an optional transparent border of
// `border` pixels.
std::vector<uint8_t> Coloured(int n, uint32_t w, uint32_t h, uint32_t border = 0) {
  // RGBQUAD holds blue, green, red and a reserved byte, so {0, 0, 255, 0} is red. Frame i takes
  // entry i % 4, which tells frames apart only up to four: a frame 4 would be red again.
  static const RGBQUAD colours[] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {0, 255, 255, 0}};
  std::vector<CxImage> frames;
  for (int i = 0; i < n; ++i) {
    CxImage f(w, h, 8, CXIMAGE_FORMAT_GIF);
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    pal[1] = colours[i % 4];
    f.SetPalette(pal.data(), 256);
    // With w = 8 and border = 2 this fills columns 2 to 5. The border must not exceed w or h,
    // because the subtraction is unsigned and would wrap to a huge bound.
    for (uint32_t y = border; y < h - border; ++y)
      for (uint32_t x = border; x < w - border; ++x)
        f.SetPixelIndex(x, y, 1);
    // Without a border no transparent index is set, so the frame is opaque.
    if (border)
      f.SetTransIndex(0);
    f.SetFrameDelay(4);
    frames.push_back(f);
  }
  std::vector<CxImage*> list;
  // The pointers are taken only after the vector has stopped growing; a push_back that reallocates
  // would leave earlier ones dangling.
  for (CxImage& f : frames)
    list.push_back(&f);
  CxMemFile mem;
  mem.Open();
  EXPECT_TRUE(frames[0].Encode(&mem, list.data(), n));
  // The memory file keeps its buffer (false), so the bytes are copied out before mem is destroyed.
  uint8_t* p = mem.GetBuffer(false);
  return std::vector<uint8_t>(p, p + mem.Size());
}

// Red, green, blue, yellow by the strongest channels.
char Name(const uint8_t* rgba) {
  // Alpha is tested first, so a transparent pixel gives 't' whatever colour it carries.
  if (rgba[3] == 0)
    return 't';
  // The threshold leaves room for colours shifted by encoding. Red and green both above 160 with
  // low blue is 'y'; a mix outside the four colours, such as white or black, gives '?' and fails
  // the comparison.
  const bool r = rgba[0] > 160, g = rgba[1] > 160, b = rgba[2] > 160;
  return r && g && !b ? 'y' : r && !g && !b ? 'r' : !r && g && !b ? 'g' : !r && !g && b ? 'b' : '?';
}

}  // namespace

// Accepted pairs run until both sources end together, the least common multiple of their counts: 3
// and 2 give 6, 2 and 4 give 4. 97 and 89 share no factor and would need 8633 frames, which is
// refused with E_INVALIDARG. A first image smaller than the second in width alone is already
// refused with E_FAIL.
TEST_F(GifKitOverlapMergeTest, OverlapFramesAndPlacement) {
  struct Case {
    const char* name;
    int na, nb;
    uint32_t wa, ha, wb, hb;
    long result;
    size_t frames;
  };
  const Case cases[] = {
      {"3 frames over 2", 3, 2, 8, 8, 4, 4, S_OK, 6},
      {"same size, 2 over 4", 2, 4, 4, 4, 4, 4, S_OK, 4},
      {"smaller first", 2, 2, 4, 4, 8, 8, E_FAIL, 0},
      {"narrower first", 1, 1, 4, 8, 8, 4, E_FAIL, 0},
      {"97 over 89 frames", 97, 89, 2, 2, 2, 2, E_INVALIDARG, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first has a transparent border of a quarter of its size: its middle lands on the second's middle.
    const std::string a = Put("a" + std::to_string(k), Coloured(c.na, c.wa, c.ha, c.wa / 4));
    const std::string b = Put("b" + std::to_string(k), Coloured(c.nb, c.wb, c.hb));
    // k goes up only here, so the two sources and the output of a case share one number.
    const std::string target = dir_ + "out" + std::to_string(k++) + ".gif";
    EXPECT_EQ(Util::GIF::Overlap(W(a).c_str(), W(b).c_str(), W(target).c_str(), 9), c.result);
    // A refused call must leave no file behind, and an accepted one must.
    ASSERT_EQ(Exists(target), c.result == S_OK);
    if (c.result != S_OK)
      continue;
    Decoded d;
    ASSERT_TRUE(DecodeGif(ReadFile(target), d));
    ASSERT_EQ(d.frames.size(), c.frames);
    EXPECT_EQ(d.width, static_cast<int>(c.wb));
    EXPECT_EQ(d.height, static_cast<int>(c.hb));
    const char names[] = {'r', 'g', 'b', 'y'};
    for (size_t i = 0; i < c.frames; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d.frames[i].delay, 9);
      EXPECT_LT(d.frames[i].trans, 0);
      // The first's opaque middle (half its size) is centred on the second; around it the second shows.
      const int inner = static_cast<int>(c.wa) / 2, from = (static_cast<int>(c.wb) - inner) / 2;
      // For 8 over 4 pixels inner is 4 and from is 0, so the middle covers the whole result; for 4
      // over 4 inner is 2 and from is 1. The two probes are opposite corners of that middle. In
      // frame 4 of the 3-over-2 case the first source is at 4 % 3 = 1, green.
      EXPECT_EQ(Name(d.At(i, from, from)), names[i % c.na]);
      EXPECT_EQ(Name(d.At(i, from + inner - 1, from + inner - 1)), names[i % c.na]);
      // Pixel (0, 0) belongs to the second source only when the middle does not reach the edge,
      // which here is the case of equal sizes.
      if (from > 0) {
        EXPECT_EQ(Name(d.At(i, 0, 0)), names[i % c.nb]);
      }
    }
  }
  // a0 and b0 are left from the first case of the table, so the null or missing path is the reason
  // for each refusal.
  EXPECT_EQ(Util::GIF::Overlap(nullptr, W(dir_ + "a0").c_str(), W(dir_ + "x.gif").c_str(), 1), E_FAIL);
  EXPECT_EQ(Util::GIF::Overlap(W(dir_ + "missing").c_str(), W(dir_ + "b0").c_str(), W(dir_ + "x.gif").c_str(), 1),
            E_FAIL);
  EXPECT_FALSE(Exists(dir_ + "x.gif"));
}

// In the accepted cases the longest source sets the number of frames and the shorter ones repeat
// within it. Counts of 2 and 3 are refused here, although Overlap extends the same pair to 6
// frames. Unequal heights or a short list of offsets give E_FAIL.
TEST_F(GifKitOverlapMergeTest, MergeFramesOffsetsAndRefusals) {
  struct Case {
    const char* name;
    std::vector<int> counts, heights, offsets;
    long result;
    size_t frames;
  };
  const Case cases[] = {
      {"2 and 4 frames", {2, 4}, {6, 6}, {0, 0}, S_OK, 4},
      {"offset 1 on a 4-frame source", {4, 2}, {6, 6}, {1, 0}, S_OK, 4},
      {"offset -1 counts from the end", {4}, {6}, {-1}, S_OK, 4},
      {"three sources", {1, 2, 4}, {5, 5, 5}, {0, 1, 2}, S_OK, 4},
      {"2 and 3 frames", {2, 3}, {6, 6}, {0, 0}, E_INVALIDARG, 0},
      {"different heights", {2, 2}, {6, 7}, {0, 0}, E_FAIL, 0},
      {"fewer offsets than sources", {2, 2}, {6, 6}, {0}, E_FAIL, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CNVStringW> paths;
    // Source j is 3 + j pixels wide, so a wrong order or a wrong left edge moves the colours away
    // from the probes.
    for (size_t j = 0; j < c.counts.size(); ++j)
      paths.push_back(W(Put("m" + std::to_string(k) + "_" + std::to_string(j),
                            Coloured(c.counts[j], 3 + static_cast<uint32_t>(j), static_cast<uint32_t>(c.heights[j])))).c_str());
    const std::string target = dir_ + "merged" + std::to_string(k++) + ".gif";
    EXPECT_EQ(Util::GIF::Merge(paths, c.offsets, W(target).c_str(), 6), c.result);
    ASSERT_EQ(Exists(target), c.result == S_OK);
    if (c.result != S_OK)
      continue;
    Decoded d;
    ASSERT_TRUE(DecodeGif(ReadFile(target), d));
    ASSERT_EQ(d.frames.size(), c.frames);
    // The sources stand side by side, so their widths add up: three of them give 3 + 4 + 5 = 12.
    int width = 0;
    for (size_t j = 0; j < c.counts.size(); ++j)
      width += 3 + static_cast<int>(j);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, c.heights[0]);
    const char names[] = {'r', 'g', 'b', 'y'};
    for (size_t i = 0; i < c.frames; ++i) {
      int left = 0;
      for (size_t j = 0; j < c.counts.size(); ++j) {
        const int n = c.counts[j];
        // The remainder of a negative number is negative in C++, hence the second round. With n =
        // 4, offset -1 and i = 0 the inner part is -1, adding 4 gives 3, and the source starts on
        // its last frame, yellow.
        const int shown = ((static_cast<int>(i) % n + c.offsets[j]) % n + n) % n;
        // One pixel in from the source's left edge is still inside it, as the narrowest source is
        // 3 wide.
        EXPECT_EQ(Name(d.At(i, left + 1, 2)), names[shown]) << "frame " << i << " source " << j;
        left += 3 + static_cast<int>(j);
      }
      EXPECT_EQ(d.frames[i].delay, 6);
    }
  }
  // A missing source and an empty list are both refused; the one check of y.gif below covers both
  // calls.
  EXPECT_EQ(Util::GIF::Merge({W(dir_ + "missing").c_str()}, {0}, W(dir_ + "y.gif").c_str(), 1), E_FAIL);
  EXPECT_EQ(Util::GIF::Merge({}, {}, W(dir_ + "y.gif").c_str(), 1), E_FAIL);
  EXPECT_FALSE(Exists(dir_ + "y.gif"));
}

TEST_F(GifKitOverlapMergeTest, StreamFormsWriteToTheCallersStreams) {
  std::vector<uint8_t> a = Coloured(2, 4, 4), b = Coloured(4, 4, 4);
  // The memory files read straight from the vectors' storage, so a and b have to outlive them and
  // stay unchanged.
  CxMemFile fa(a.data(), static_cast<uint32_t>(a.size())), fb(b.data(), static_cast<uint32_t>(b.size()));
  CxMemFile out;
  out.Open();
  ASSERT_EQ(Util::GIF::Overlap(&fa, &fb, &out, 3), S_OK);
  Decoded d;
  uint8_t* p = out.GetBuffer(false);
  ASSERT_TRUE(DecodeGif(std::vector<uint8_t>(p, p + out.Size()), d));
  EXPECT_EQ(d.frames.size(), 4u);
  EXPECT_EQ(Util::GIF::Overlap(&fa, &fb, nullptr, 3), E_FAIL);
  // New readers over the same bytes start at the beginning, whatever position the Overlap calls
  // left fa and fb at.
  CxMemFile ma(a.data(), static_cast<uint32_t>(a.size())), mb(b.data(), static_cast<uint32_t>(b.size()));
  CxMemFile merged;
  merged.Open();
  ASSERT_EQ(Util::GIF::Merge(std::vector<CxFile*>{&ma, &mb}, {0, 0}, &merged, 3), S_OK);
  Decoded e;
  p = merged.GetBuffer(false);
  ASSERT_TRUE(DecodeGif(std::vector<uint8_t>(p, p + merged.Size()), e));
  EXPECT_EQ(e.frames.size(), 4u);
  EXPECT_EQ(e.width, 8);
  // One null stream among the sources refuses the whole merge.
  EXPECT_EQ(Util::GIF::Merge(std::vector<CxFile*>{&ma, nullptr}, {0, 0}, &merged, 3), E_FAIL);
}

TEST_F(GifKitOverlapMergeTest, ImageMagickInputsMatchTheGoldens) {
  // A 2-frame 24 x 16 sticker with a transparent frame around a disc, over a 4-frame 16 x 16 gradient; the two
  // side by side with a 4-frame 10 x 16 stripe.
  const std::string sticker = dir_ + "sticker.gif", gradient = dir_ + "gradient.gif", stripe = dir_ + "stripe.gif";
  // The orange disc has radius 5 and the purple one radius 3. Background disposal clears the first
  // before the second is drawn, so an orange ring in the second frame would mean the disposal was
  // ignored.
  ASSERT_TRUE(Convert({"-size", "24x16", "-delay", "5", "-dispose", "Background", "(", "xc:none", "-fill", "orange",
                       "-draw", "circle 12,8 12,3", ")", "(", "xc:none", "-fill", "purple", "-draw",
                       "circle 12,8 12,5", ")", "-loop", "0", sticker}));
  ASSERT_TRUE(Convert({"-size", "16x16", "-delay", "5", "gradient:red-blue", "gradient:lime-black",
                       "gradient:white-navy", "gradient:yellow-teal", "-loop", "0", gradient}));
  ASSERT_TRUE(Convert({"-size", "10x16", "-delay", "5", "xc:red", "xc:lime", "xc:blue", "xc:gray", "-loop", "0",
                       stripe}));
  const std::string over = dir_ + "over.gif", side = dir_ + "side.gif";
  // The heights are equal and the sticker is 8 columns wider, so centring cuts 4 columns from each
  // side and the disc's centre moves from x = 12 to x = 8.
  ASSERT_EQ(Util::GIF::Overlap(W(sticker).c_str(), W(gradient).c_str(), W(over).c_str(), 8), S_OK);
  ExpectGolden(ReadFile(over), "overlap_sticker_gradient.gif", 1);
  // Offset 1 starts the stripe on its second frame, lime, beside the gradient's first.
  ASSERT_EQ(Util::GIF::Merge({W(gradient).c_str(), W(stripe).c_str()}, {0, 1}, W(side).c_str(), 8), S_OK);
  ExpectGolden(ReadFile(side), "merge_gradient_stripe.gif", 1);
}
