// The blur brush: blur and mask set-up, strokes restoring the sharp picture, pointer tracking on its overlay and
// the mask applied again to the full-size picture.
#include <gtest/gtest.h>

#include <vector>

#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/BoxBlur.h"
#include "CustomHead/HeadImageEditor/ProcessingShade.h"
#include "PictureSupport.h"

using namespace custom_head_test;

namespace {

// The overlay as the tool sees it: a fixed target, what it was asked to do recorded.
struct FakeView : IShadeView {
  RECT target{10, 20, 110, 120};
  bool shown = true;
  std::vector<std::wstring> cursors;
  std::vector<RECT> redraws;
  int drawn = 0;
  RECT TargetRect() override { return target; }
  bool OverlayShown() override { return shown; }
  void PlaceOverlay(const RECT&) override {}
  void SetCursor(const wchar_t* name) override { cursors.emplace_back(name); }
  void Redraw(const RECT& area, bool) override { redraws.push_back(area); }
  void DrawPicture(HDC, CxImage*, const RECT&) override { ++drawn; }
};

// Fine detail that a blur visibly changes.
CxImage Busy(uint32_t w, uint32_t h) {
  CxImage img(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      img.SetPixelColor(x, y, Rgb(static_cast<BYTE>((x * 37 + y * 91) % 256), static_cast<BYTE>((x * y) % 256),
                                  static_cast<BYTE>(((x / 3 + y / 3) % 2) * 255)));
  return img;
}

// The square [x0, x1) x [y0, y1) of a picture (y from the bottom).
CxImage Part(const CxImage& img, long x0, long y0, long x1, long y1) {
  CxImage out(x1 - x0, y1 - y0, 24);
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x)
      out.SetPixelColor(x - x0, y - y0, img.GetPixelColor(x, y));
  return out;
}

bool AllMask(const CxImage* mask, BYTE value) {
  for (uint32_t y = 0; y < mask->GetHeight(); ++y)
    for (uint32_t x = 0; x < mask->GetWidth(); ++x)
      if (mask->GetPixelColor(x, y).rgbBlue != value)
        return false;
  return true;
}

struct ShadeFixture : ::testing::Test {
  FakeView view;
  CProcessingShade shade;
  CxImage source = Busy(100, 100);
  CxImage picture = source;

  void Ready(int level, int radius = 10) {
    shade.SetLevel(level);
    shade.SetRadius(radius);
    ASSERT_EQ(shade.Attach(&view), S_OK);
    ASSERT_EQ(shade.Prepare(&picture), 0);
    ASSERT_TRUE(shade.IsMaskReady());
  }
  // One stroke from (x0, y) to (x1, y) in overlay coordinates.
  void Stroke(int x0, int x1, int y) {
    shade.OnMouseMove(x0, y);
    shade.OnLButtonDown();
    for (int x = x0; x <= x1; x += 2)
      shade.OnMouseMove(x, y);
    shade.OnLButtonUp();
  }
};

}  // namespace

TEST_F(ShadeFixture, RefusesWithoutAttachOrPictureAndWaitsWhileHidden) {
  EXPECT_EQ(shade.Prepare(&picture), E_FAIL);
  EXPECT_EQ(shade.Attach(nullptr), E_FAIL);
  ASSERT_EQ(shade.Attach(&view), S_OK);
  EXPECT_EQ(shade.Prepare(nullptr), E_FAIL);
  view.shown = false;
  EXPECT_EQ(shade.Prepare(&picture), 1);
  EXPECT_FALSE(shade.IsMaskReady());
  view.shown = true;
  shade.SetLevel(3);
  EXPECT_EQ(shade.Prepare(&picture), 0);
  EXPECT_TRUE(shade.IsMaskReady());
  // The pointer starts at the target's centre.
  EXPECT_TRUE(shade.HasPointer());
  // Another size than the mask's is not reblurred.
  CxImage other = Busy(50, 50);
  EXPECT_EQ(shade.Reblur(&other), 0);
}

TEST_F(ShadeFixture, LevelZeroBlursAndRestoresNothing) {
  Ready(0);
  EXPECT_TRUE(AllMask(shade.GetMask(), 0));
  EXPECT_GE(Psnr(picture, source), 99);
  Stroke(30, 90, 70);
  EXPECT_TRUE(AllMask(shade.GetMask(), 0));
  EXPECT_GE(Psnr(picture, source), 99);
  EXPECT_EQ(shade.Reblur(&picture), 0);
  CxImage full = Busy(200, 200), before = full;
  EXPECT_EQ(shade.ApplyToPicture(&full), 0);
  EXPECT_GE(Psnr(full, before), 99);
}

TEST_F(ShadeFixture, StrokeRestoresTheSharpPictureUnderTheBrush) {
  Ready(5, 10);
  // Blurred everywhere at first.
  EXPECT_LT(Psnr(picture, source), 30);
  // Overlay (x, y) is picture (x - 10, 120 - y): the stroke runs along picture row 50 from x = 20 to 80.
  Stroke(30, 90, 70);
  EXPECT_TRUE(shade.IsChanged());
  EXPECT_GE(Psnr(Part(picture, 25, 46, 76, 55), Part(source, 25, 46, 76, 55)), 40);
  // Far from the stroke it stays blurred.
  EXPECT_LT(Psnr(Part(picture, 0, 0, 100, 25), Part(source, 0, 0, 100, 25)), 30);
  RECT dirty = shade.GetDirtyRect();
  EXPECT_LE(dirty.left, 20);
  EXPECT_GE(dirty.right, 80);

  // The same mask on the picture at twice the size: sharp under the stroke, blurred far from it.
  CxImage full = Busy(200, 200);
  const CxImage fullSource = full;
  EXPECT_EQ(shade.ApplyToPicture(&full), 1);
  EXPECT_GE(Psnr(Part(full, 55, 95, 150, 105), Part(fullSource, 55, 95, 150, 105)), 35);
  EXPECT_LT(Psnr(Part(full, 0, 0, 200, 50), Part(fullSource, 0, 0, 200, 50)), 30);

  // After a reset nothing is applied and the picture stays as it was.
  EXPECT_EQ(shade.Reset(), 1);
  CxImage again = Busy(200, 200), before = again;
  EXPECT_EQ(shade.ApplyToPicture(&again), 0);
  EXPECT_GE(Psnr(again, before), 99);
  EXPECT_FALSE(shade.HasPointer());
  EXPECT_FALSE(shade.IsChanged());
}

TEST_F(ShadeFixture, ReblurKeepsThePaintedAreas) {
  Ready(5, 10);
  Stroke(30, 90, 70);
  // The editor refreshes the preview from the sharp crop and reblurs it by the mask.
  picture = source;
  EXPECT_EQ(shade.Reblur(&picture), 1);
  EXPECT_GE(Psnr(Part(picture, 25, 46, 76, 55), Part(source, 25, 46, 76, 55)), 40);
  EXPECT_LT(Psnr(Part(picture, 0, 0, 100, 25), Part(source, 0, 0, 100, 25)), 30);
}

TEST_F(ShadeFixture, LargeBrushSmoothsTheMaskWithWindow25) {
  struct Case {
    int radius, window;
  } cases[] = {{4, 3}, {10, 5}, {50, 25}, {60, 25}, {200, 25}};
  for (const Case& c : cases)
    EXPECT_EQ(CProcessingShade::SmoothingWindow(c.radius), c.window) << c.radius;

  Ready(2, 60);
  // A press and release at the centre: the mask is the restored circle softened with window 25.
  shade.OnMouseMove(60, 70);
  shade.OnLButtonDown();
  CxImage expected(*shade.GetMask());
  RECT d = shade.GetDirtyRect();
  BoxBlurRect(25, expected.GetBits(0), 100, 100, static_cast<int>(expected.GetEffWidth()), d.left, d.top, d.right,
              d.bottom);
  shade.OnLButtonUp();
  EXPECT_GE(Psnr(*shade.GetMask(), expected), 99);
}

TEST_F(ShadeFixture, PointerTracking) {
  Ready(3, 10);
  view.cursors.clear();
  view.redraws.clear();
  // A release without a press does nothing.
  shade.OnLButtonUp();
  EXPECT_FALSE(shade.IsChanged());
  EXPECT_TRUE(view.redraws.empty());

  shade.OnMouseMove(40, 40);
  ASSERT_EQ(view.cursors.size(), 1u);
  EXPECT_EQ(view.cursors.back(), L"cross");
  ASSERT_EQ(view.redraws.size(), 1u);
  // Further moves wait for the pending redraw to be drawn.
  shade.OnMouseMove(42, 40);
  EXPECT_EQ(view.redraws.size(), 1u);
  EXPECT_EQ(shade.DrawPreview(nullptr), 1);
  EXPECT_EQ(view.drawn, 1);
  shade.OnMouseMove(44, 40);
  EXPECT_EQ(view.redraws.size(), 2u);
  // The same position again: nothing.
  shade.OnMouseMove(44, 40);
  EXPECT_EQ(view.cursors.size(), 3u);

  // Out of the target: the arrow, the old brush area redrawn, the brush gone.
  shade.OnMouseMove(5, 40);
  EXPECT_EQ(view.cursors.back(), L"arrow");
  EXPECT_FALSE(shade.HasPointer());
  EXPECT_EQ(view.redraws.back().left, 34);
  EXPECT_EQ(shade.DrawPreview(nullptr), 0);

  shade.OnMouseMove(40, 40);
  shade.OnMouseLeave();
  EXPECT_EQ(view.cursors.back(), L"arrow");
  EXPECT_FALSE(shade.HasPointer());
  EXPECT_EQ(view.redraws.back().left, 0);
  EXPECT_EQ(view.redraws.back().bottom, 130);
}
