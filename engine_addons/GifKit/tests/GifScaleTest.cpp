// GIFScale: stills cut and scaled, animations scaled frame by frame, refusals that leave no file, the stream
// and engine-path forms, a target that cannot be written.
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include <GifKit/CxEngineFile.h>
#include <GifKit/GifKit.h>

#include "GifKitTestSupport.h"

using namespace gifkit_test;

namespace {

class GifKitScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res_ = MountStorages();
    dir_ = vocora::testing::MakeTempDir("scale") + "/";
  }
  std::string res_, dir_;
};

// Mean colour of a still decoded by the picture library.
RGBQUAD Mean(const CxImage& img) {
  double s[3] = {0, 0, 0};
  for (uint32_t y = 0; y < img.GetHeight(); ++y)
    for (uint32_t x = 0; x < img.GetWidth(); ++x) {
      RGBQUAD c = img.GetPixelColor(x, y);
      s[0] += c.rgbRed, s[1] += c.rgbGreen, s[2] += c.rgbBlue;
    }
  const double n = img.GetWidth() * img.GetHeight();
  return RGBQUAD{static_cast<BYTE>(s[2] / n), static_cast<BYTE>(s[1] / n), static_cast<BYTE>(s[0] / n), 0};
}

}  // namespace

TEST_F(GifKitScaleTest, StillsAreCutToTheCentredSquareOrKeptWhole) {
  // 200 x 100: 50 red columns, 100 green, 50 blue. Made by ImageMagick.
  const std::string jpeg = dir_ + "wide.jpg", bmp = dir_ + "wide.bmp";
  for (const std::string& out : {jpeg, bmp})
    ASSERT_TRUE(Convert({"-size", "50x100", "xc:red", "-size", "100x100", "xc:lime", "-size", "50x100", "xc:blue",
                         "+append", "-type", "TrueColor", out}));
  struct Case {
    const char* name;
    std::string source;
    int width, height, keep;
    long result;
    uint32_t type;
    RGBQUAD mean;  // of the output, within 12 per channel (JPEG)
  };
  const Case cases[] = {
      {"JPEG square without keep: the green middle", jpeg, 50, 50, 0, 0, CXIMAGE_FORMAT_JPG, {0, 255, 0, 0}},
      {"JPEG square with keep: other proportions", jpeg, 50, 50, 1, 1, 0, {}},
      {"JPEG 100 x 50 with keep: all of it", jpeg, 100, 50, 1, 0, CXIMAGE_FORMAT_JPG, {64, 128, 64, 0}},
      {"JPEG 100 x 50 without keep: not square", jpeg, 100, 50, 0, 1, 0, {}},
      {"BMP square without keep", bmp, 20, 20, 0, 0, CXIMAGE_FORMAT_BMP, {0, 255, 0, 0}},
      {"BMP 40 x 20 with keep", bmp, 40, 20, 1, 0, CXIMAGE_FORMAT_BMP, {64, 128, 64, 0}},
      {"a size of 0", jpeg, 0, 0, 0, 1, 0, {}},
      {"no such source", dir_ + "missing.jpg", 50, 50, 0, 1, 0, {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_ + "out" + std::to_string(k++);
    EXPECT_EQ(Util::GIF::GIFScale(W(c.source).c_str(), W(target).c_str(), c.width, c.height, c.keep), c.result);
    ASSERT_EQ(Exists(target), c.result == 0);
    if (c.result)
      continue;
    CxImage out;
    ASSERT_TRUE(out.Load(W(target).c_str())) << out.GetLastError();
    EXPECT_EQ(out.GetType(), c.type);
    EXPECT_EQ(out.GetWidth(), static_cast<uint32_t>(c.width));
    EXPECT_EQ(out.GetHeight(), static_cast<uint32_t>(c.height));
    RGBQUAD m = Mean(out);
    EXPECT_NEAR(m.rgbRed, c.mean.rgbRed, 12);
    EXPECT_NEAR(m.rgbGreen, c.mean.rgbGreen, 12);
    EXPECT_NEAR(m.rgbBlue, c.mean.rgbBlue, 12);
  }
}

TEST_F(GifKitScaleTest, AnimationsAreScaledFrameByFrame) {
  // Made by ImageMagick: 3 frames of 40 x 20 (red, green, blue halves beside white), 7/100 s each, looping,
  // each cleared after it is shown; the second with a transparent middle.
  const std::string src = dir_ + "three.gif";
  ASSERT_TRUE(Convert({"-size", "40x20", "-delay", "7", "-dispose", "Background", "(", "xc:white", "-fill", "red", "-draw", "rectangle 0,0 19,19",
                       ")", "(", "xc:white", "-fill", "lime", "-draw", "rectangle 20,0 39,19", "-alpha", "set", "-region",
                       "8x8+16+6", "-alpha", "transparent", "+region", ")",
                       "(", "xc:white", "-fill", "blue", "-draw", "rectangle 10,0 29,19", ")", "-loop", "0", src}));
  struct Case {
    const char* name;
    int width, height, keep;
    const char* golden;
  };
  const Case cases[] = {
      {"centred square to 10 x 10", 10, 10, 0, "scale_square_10.gif"},
      {"kept whole to 20 x 10", 20, 10, 1, "scale_keep_20x10.gif"},
      {"kept whole, enlarged to 80 x 40", 80, 40, 1, "scale_keep_80x40.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_ + c.golden;
    ASSERT_EQ(Util::GIF::GIFScale(W(src).c_str(), W(target).c_str(), c.width, c.height, c.keep), 0);
    const std::vector<uint8_t> bytes = ReadFile(target);
    Decoded d;
    ASSERT_TRUE(DecodeGif(bytes, d));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_TRUE(d.globalMapOnly);
    EXPECT_EQ(d.loops, 0);
    for (const Decoded::Frame& f : d.frames) {
      EXPECT_EQ(f.delay, 7);
      EXPECT_EQ(f.disposal, 2);
    }
    // The middle of frame 0 is the red half's edge in a square cut, the left half red in a whole one.
    const uint8_t* p = d.At(0, c.keep ? c.width / 8 : 1, c.height / 2);
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 60);
    // The second frame's hole stays transparent in the middle, its green half green.
    EXPECT_EQ(d.At(1, c.width / 2, c.height / 2)[3], 0);
    const uint8_t* g = d.At(1, c.width - 1, c.height / 2);
    EXPECT_LT(g[0], 60);
    EXPECT_GT(g[1], 200);
    ExpectGolden(bytes, c.golden, 1);
  }
}

TEST_F(GifKitScaleTest, FramesPastFortyAndBrokenFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    long result;
  };
  std::vector<uint8_t> cut = SolidAnimation(3, 8, 8);
  cut.resize(cut.size() - 10);
  const Case cases[] = {
      {"40 frames", SolidAnimation(40, 8, 8), 0},
      {"41 frames", SolidAnimation(41, 8, 8), 1},
      {"cut inside the last frame", cut, 1},
      {"not a picture", {'h', 'e', 'l', 'l', 'o'}, 1},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir_ + "in" + std::to_string(k), target = dir_ + "out" + std::to_string(k++) + ".gif";
    WriteFile(src, c.bytes);
    EXPECT_EQ(Util::GIF::GIFScale(W(src).c_str(), W(target).c_str(), 4, 4, 0), c.result);
    EXPECT_EQ(Exists(target), c.result == 0);
  }
  // Two frames at 12,000 x 12,000 pass the pixels one call may hold: refused before anything is made.
  const std::string src = dir_ + "two", target = dir_ + "huge.gif";
  WriteFile(src, SolidAnimation(2, 8, 8));
  EXPECT_EQ(Util::GIF::GIFScale(W(src).c_str(), W(target).c_str(), 12000, 12000, 0), 1);
  EXPECT_FALSE(Exists(target));
}

TEST_F(GifKitScaleTest, StreamsAndEnginePaths) {
  const std::vector<uint8_t> gif = SolidAnimation(4, 12, 6, 3);
  // The stream form reads the source from its position and closes the target after a GIF.
  std::vector<uint8_t> prefixed = {'x', 'y'};
  prefixed.insert(prefixed.end(), gif.begin(), gif.end());
  CxMemFile source(prefixed.data(), static_cast<uint32_t>(prefixed.size()));
  source.Open();
  ASSERT_TRUE(source.Seek(2, SEEK_SET));
  const std::string streamed = dir_ + "streamed.gif";
  {
    CxEngineFile target(W(streamed).c_str(), 0x9001);
    ASSERT_TRUE(target.IsOpen());
    EXPECT_EQ(Util::GIF::GIFScale(&source, &target, 6, 3, 1), 0);
    EXPECT_EQ(target.Size(), -1);  // closed
  }
  Decoded d;
  ASSERT_TRUE(DecodeGif(ReadFile(streamed), d));
  EXPECT_EQ(d.frames.size(), 4u);
  EXPECT_EQ(d.width, 6);
  EXPECT_EQ(Util::GIF::GIFScale(static_cast<CxFile*>(nullptr), &source, 6, 3, 1), 1);
  // A GIF on an engine path, scaled to engine and disk paths.
  WriteFile(res_ + "/sticker.gif", gif);
  EXPECT_EQ(Util::GIF::GIFScale(L"platformres:sticker.gif", L"platformres:small/sticker.gif", 4, 4, 0), 0);
  Decoded e;
  ASSERT_TRUE(DecodeGif(ReadFile(res_ + "/small/sticker.gif"), e));
  EXPECT_EQ(e.frames.size(), 4u);
  EXPECT_EQ(e.width, 4);
  EXPECT_EQ(Util::GIF::GIFScale(L"platformres:sticker.gif", W("OSRoot:" + dir_ + "disk.gif").c_str(), 4, 4, 0), 0);
  EXPECT_TRUE(Exists(dir_ + "disk.gif"));
  EXPECT_EQ(Util::GIF::GIFScale(L"platformres:missing.gif", W(dir_ + "none.gif").c_str(), 4, 4, 0), 1);
  EXPECT_FALSE(Exists(dir_ + "none.gif"));
}

// Runs in a mount namespace of its own (unshare -m): the target's folder is a read-only bind mount of itself.
TEST_F(GifKitScaleTest, ReadOnlyTargetLeavesNothingPeer) {
  const char* marker = getenv("GIFKIT_READONLY_PEER");
  if (!marker)
    GTEST_SKIP() << "runs only as the peer of ReadOnlyTargetLeavesNothing";
  const std::string src = dir_ + "in.gif", folder = dir_ + "ro";
  WriteFile(src, SolidAnimation(2, 8, 8));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    std::ofstream(marker) << "nomount";
    return;
  }
  std::ofstream(marker) << "ran";
  EXPECT_EQ(Util::GIF::GIFScale(W(src).c_str(), W(folder + "/out.gif").c_str(), 4, 4, 0), 1);
  EXPECT_EQ(Util::GIF::GIFScale(W(src).c_str(), W("OSRoot:" + folder + "/out.gif").c_str(), 4, 4, 0), 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  umount(folder.c_str());
}

TEST_F(GifKitScaleTest, ReadOnlyTargetLeavesNothing) {
  const std::string marker = vocora::testing::MakeTempDir("ro") + "/marker";
  setenv("GIFKIT_READONLY_PEER", marker.c_str(), 1);
  const int code = vocora::testing::RunProgram(
      {"unshare", "-m", vocora::testing::ProgramDir() + "/GifKit_tests",
       "--gtest_filter=GifKitScaleTest.ReadOnlyTargetLeavesNothingPeer"},
      nullptr, 120);
  unsetenv("GIFKIT_READONLY_PEER");
  std::ifstream in(marker);
  std::string ran;
  in >> ran;
  if (ran != "ran")
    GTEST_SKIP() << "no mount namespace with bind mounts here (" << (ran.empty() ? "unshare failed" : ran) << ")";
  EXPECT_EQ(code, 0);
}
