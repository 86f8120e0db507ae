// The head-image editor's edit steps: saturation, tone with the preview refresh, decoration and animated head.
#include <gtest/gtest.h>

#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"
#include "CustomHead/HeadImageEditor/EditSteps.h"
#include "PictureSupport.h"
#include "StorageSupport.h"

using namespace custom_head_test;

namespace {

// Saturation of every pixel after the shift; -1 when they differ.
int SaturationAfter(RGBQUAD colour, double factor) {
  CxImage img = Solid(4, 3, colour);
  EXPECT_EQ(ApplySaturation(&img, factor), 1);
  int s = CxImage::RGBtoHSL(img.GetPixelColor(0, 0)).rgbGreen;
  for (long y = 0; y < 3; ++y)
    for (long x = 0; x < 4; ++x)
      if (CxImage::RGBtoHSL(img.GetPixelColor(x, y)).rgbGreen != s)
        return -1;
  return s;
}

}  // namespace

TEST(EditStepsTest, SaturationShift) {
  const RGBQUAD muted = Rgb(160, 100, 90);
  const int s0 = CxImage::RGBtoHSL(muted).rgbGreen;
  ASSERT_GT(s0, 20);
  ASSERT_LT(s0, 200);
  struct Case {
    double factor;
    int expected;
  } cases[] = {
      {1.0, 255},
      {-1.0, 0},
      {0.0, s0},
      {0.5, s0 + static_cast<int>(0.5 * (255 - s0) + 0.5)},
      {-0.5, s0 + static_cast<int>(-0.5 * s0 - 0.5)},
      // Beyond the sliders' -1..1 the 8-bit sum would wrap: it saturates instead.
      {2.0, 255},
      {-2.0, 0},
  };
  for (const Case& c : cases) {
    int got = SaturationAfter(muted, c.factor);
    // Converting back to colours and again to saturation may move it by one step.
    EXPECT_NEAR(got, c.expected, 1) << "factor " << c.factor;
  }
  // A factor of 0 leaves every pixel as it was, and alpha is never touched.
  CxImage img = Gradient(30, 20);
  ASSERT_TRUE(img.AlphaCreate());
  img.SetPixelColor(3, 4, Rgb(10, 200, 30, 77), true);
  CxImage before(img);
  ASSERT_EQ(ApplySaturation(&img, 0), 1);
  EXPECT_GE(Psnr(img, before), 45);
  ASSERT_EQ(ApplySaturation(&img, 1.0), 1);
  EXPECT_EQ(img.GetPixelColor(3, 4, true).rgbReserved, 77);

  CxImage invalid;
  EXPECT_EQ(ApplySaturation(&invalid, 1), 0);
  EXPECT_EQ(ApplySaturation(nullptr, 1), 0);
}

TEST(EditStepsTest, ToneAdjustmentsAlwaysRefreshThePreview) {
  struct Case {
    const char* name;
    HeadImageEditSettings settings;
    double minPsnr, maxPsnr;  // against the picture before
  } cases[] = {
      {"nothing set, clean", {}, 99, 1000},
      // A dirty flag runs the steps; at 0 they only round through hue, saturation and lightness.
      {"nothing set, dirty", {0, 0, 0, 1}, 45, 99},
      {"brighter", {0, 0, 0.6, 1}, 0, 40},
      {"more contrast", {0, 0.8, 0, 0}, 0, 40},
      {"greyer", {-1.0, 0, 0, 0}, 0, 40},
  };
  for (Case& c : cases) {
    CxImage img = Gradient(40, 30);
    CxImage before(img);
    int refreshed = 0;
    CxImage* handed = nullptr;
    EXPECT_EQ(ApplyToneAdjustments(c.settings, &img,
                                   [&](CxImage* p) {
                                     ++refreshed;
                                     handed = p;
                                   }),
              1);
    EXPECT_EQ(refreshed, 1) << c.name;
    EXPECT_EQ(handed, &img) << c.name;
    EXPECT_EQ(c.settings.dirty, 0) << c.name;
    double psnr = Psnr(img, before);
    EXPECT_GE(psnr, c.minPsnr) << c.name;
    EXPECT_LT(psnr, c.maxPsnr) << c.name;
  }
  // Brightness goes through the library as trunc(value * 50).
  HeadImageEditSettings brighter{0, 0, 0.5, 0};
  CxImage grey = Solid(2, 2, Rgb(100, 100, 100));
  ApplyToneAdjustments(brighter, &grey, nullptr);
  EXPECT_EQ(grey.GetPixelColor(0, 0).rgbRed, 125);
}

namespace {

// The product's catalogues with one entry each for the test, emptied again afterwards.
class EditStepsCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = MountStorages() + "/DynamicHead";
    DeleteDynamicHeadTempFolder();
    std::string folder = vocora::testing::MakeTempDir("steps") + "/";
    for (CDecorationCatalogue* c : {GetFrameCatalogue(), GetDynamicHeadCatalogue()}) {
      c->m_strFolder = CNVStringW(win::Utf8ToWide(folder).c_str());
      DecorationItem item;
      item.strStem = L"entry";
      item.nX = item.nY = 5;
      item.nWidth = item.nHeight = 40;
      c->m_items.push_back(item);
      c->m_nCount = 1;
    }
    // The frame picture: a red border with a transparent window.
    CxImage frame = Solid(50, 50, Rgb(255, 0, 0));
    frame.AlphaCreate();
    for (uint32_t y = 0; y < 50; ++y)
      for (uint32_t x = 0; x < 50; ++x) {
        bool inside = x >= 10 && x < 40 && y >= 10 && y < 40;
        frame.SetPixelColor(x, y, Rgb(255, 0, 0, inside ? 0 : 255), true);
      }
    ASSERT_TRUE(frame.Save(win::Utf8ToWide(folder + "entry.png").c_str(), CXIMAGE_FORMAT_PNG));
  }
  void TearDown() override {
    GetFrameCatalogue()->ClearCatalogue();
    GetDynamicHeadCatalogue()->ClearCatalogue();
    DeleteDynamicHeadTempFolder();
  }
  std::string temp_;
};

}  // namespace

TEST_F(EditStepsCatalogueTest, DecorationOnlyWhenSwitchedOnAndInTheCatalogue) {
  struct Case {
    int on, index;
    bool composed;
  } cases[] = {{0, 0, false}, {1, -1, false}, {1, 1, false}, {1, -2, false}, {1, 0, true}};
  for (const Case& c : cases) {
    HeadImageEditSettings s;
    s.decorationOn = c.on;
    s.decorationIndex = c.index;
    CxImage head = Solid(50, 50, Rgb(0, 200, 0));
    EXPECT_EQ(ApplyDecoration(s, &head, GetFrameCatalogue()), c.composed ? 1 : 0) << c.on << "/" << c.index;
    // The frame's red border lands in the corner only when composed.
    EXPECT_EQ(head.GetPixelColor(1, 1).rgbRed == 255, c.composed) << c.on << "/" << c.index;
  }
}

TEST_F(EditStepsCatalogueTest, AnimatedHeadPath) {
  CxImage head = Gradient(50, 50);
  // Switched off: the path is left as it was and nothing is returned.
  HeadImageEditSettings off;
  off.animatedHeadIndex = 0;
  CNVStringW path(L"kept");
  EXPECT_EQ(BuildAnimatedHead(off, &head, GetDynamicHeadCatalogue(), path), nullptr);
  EXPECT_STREQ(path.GetString(), L"kept");

  // On without an entry (or outside the catalogue): an empty path.
  for (int index : {-1, 1}) {
    HeadImageEditSettings on;
    on.animatedHeadOn = 1;
    on.animatedHeadIndex = index;
    CNVStringW p(L"old");
    BSTR b = BuildAnimatedHead(on, &head, GetDynamicHeadCatalogue(), p);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, L"");
    EXPECT_STREQ(p.GetString(), L"");
    SysFreeString(b);
  }

  // On with the entry: a GIF in the animated heads' temporary folder, returned as well.
  HeadImageEditSettings on;
  on.animatedHeadOn = 1;
  on.animatedHeadIndex = 0;
  CNVStringW p;
  BSTR b = BuildAnimatedHead(on, &head, GetDynamicHeadCatalogue(), p);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, p.GetString());
  std::string gif = win::WideToUtf8(p.GetString());
  EXPECT_EQ(gif.rfind(temp_ + "/{", 0), 0u) << gif;
  CxImage back;
  EXPECT_TRUE(back.Load(p.GetString()));
  SysFreeString(b);
}
