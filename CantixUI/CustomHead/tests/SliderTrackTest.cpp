// The sliders' value track and the panels' numbers: thumb placing, drags, the wheel, captions and the shade
// panel's reported and drawn values.
#include <gtest/gtest.h>

#include "CustomHead/HeadImageEditor/SliderTrack.h"

namespace {

// A hue slider whose bar runs from x 20 to 220 in its container, the thumb 10 wide under it.
SliderTrack HueTrack() {
  // The bar is 200 wide, so one percent is 2 units of travel. The bar must be set before the thumb
  // can be centred under it.
  SliderTrack t(SliderTrack::Kind::kHue);
  t.SetBar(RECT{20, 0, 220, 8});
  t.SetThumb(RECT{0, 0, 10, 12});
  t.CentreThumbUnderBar();
  return t;
}

}  // namespace

TEST(SliderTrackTest, FreshSliderIsCentredAtFifty) {
  // Centring puts the left edge at 20 + (200 - 10) / 2 = 115, and the top on the bar's lower edge,
  // 8.
  SliderTrack t = HueTrack();
  EXPECT_EQ(t.Percent(), 50);
  EXPECT_EQ(t.Thumb().left, 115);
  EXPECT_EQ(t.Thumb().top, 8);
  EXPECT_EQ(t.Thumb().bottom, 20);
  // Setting the value it already has reports no change.
  EXPECT_FALSE(t.SetPercent(50));
  // SetPercent does not clamp to 100: 150 is kept, and the thumb's left edge becomes 200 * 150 /
  // 100 = 300, counted without the bar's own left of 20.
  EXPECT_TRUE(t.SetPercent(150));
  EXPECT_EQ(t.Percent(), 150);
  EXPECT_EQ(t.Thumb().left, 300);
  EXPECT_EQ(t.Thumb().right, 310);
}

TEST(SliderTrackTest, DragsSetTheValueAndReleaseEndsThem) {
  struct Case {
    const char* name;
    POINT press;
    POINT to;
    int value;
    bool dragged;
  } cases[] = {
      {"to x 70", {20, 4}, {70, 4}, 25, true},
      {"past the right end", {20, 4}, {400, 30}, 100, true},
      {"past the left end", {120, 10}, {-50, 4}, 0, true},
      {"press beside the bar", {10, 4}, {70, 4}, 50, false},
      {"press under the thumb", {118, 15}, {170, 15}, 75, true},
  };
  for (const Case& c : cases) {
    // A fresh track for each case starts at 50, which is why the press beside the bar still
    // expects 50 after the move. A move to x 70 gives (70 - 20) / 200, or 25 percent.
    SliderTrack t = HueTrack();
    t.DragStep(c.press, true);
    EXPECT_EQ(t.IsDragging(), c.dragged) << c.name;
    t.DragStep(c.to, false);
    EXPECT_EQ(t.Percent(), c.value) << c.name;
    // The release fires once per drag.
    EXPECT_EQ(t.Release(), c.dragged) << c.name;
    EXPECT_FALSE(t.Release()) << c.name;
  }
  SliderTrack t = HueTrack();
  t.DragStep(POINT{20, 4}, true);
  t.DragStep(POINT{400, 4}, false);
  EXPECT_EQ(t.Thumb().left, 200);  // the bar's width
  // The same point again changes nothing.
  EXPECT_FALSE(t.DragStep(POINT{400, 4}, false));
}

TEST(SliderTrackTest, ShadeBarIsHitOnlyBesideTheThumb) {
  SliderTrack t(SliderTrack::Kind::kShade);
  t.SetBar(RECT{0, 0, 100, 20});
  t.SetThumb(RECT{45, 5, 55, 15});
  t.DragStep(POINT{10, 2}, true);
  EXPECT_FALSE(t.IsDragging());
  // Both presses lie inside the bar, but only y 8 falls within the thumb's rows, 5 to 15; y 2 does
  // not start a drag.
  t.DragStep(POINT{10, 8}, true);
  EXPECT_TRUE(t.IsDragging());
  // The wheel stays within 0..100.
  SliderTrack w(SliderTrack::Kind::kShade);
  w.SetBar(RECT{0, 0, 100, 20});
  w.SetPercent(100);
  w.Wheel(120);
  EXPECT_EQ(w.Percent(), 100);
  w.Wheel(-120);
  EXPECT_EQ(w.Percent(), 99);
  w.SetPercent(0);
  w.Wheel(0);
  EXPECT_EQ(w.Percent(), 0);
}

TEST(SliderTrackTest, CaptionAndShadeNumbers) {
  EXPECT_EQ(HueCaption(L"饱和度", 37), L"饱和度37/100");
  EXPECT_EQ(HueCaption(nullptr, 50), L"50/100");
  RECT r = HueCaptionRect(240, 60, 30);
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.right, 190);
  EXPECT_EQ(r.top, 34);
  EXPECT_EQ(r.bottom, 46);

  // The expected numbers fit 5 + 0.9 * percent cut down for the reported bound, 5 + 0.95 * percent
  // rounded for the drawn one, and percent / 4 cut down for the degrees: 21 gives 23, 25 and 5.
  struct Case {
    int percent, reportedBound, drawnBound, reportedDegree, drawnDegree;
  } cases[] = {{50, 50, 53, 12, 12}, {100, 95, 100, 25, 25}, {0, 5, 5, 0, 0}, {21, 23, 25, 5, 5}, {48, 48, 51, 12, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(ShadeReportedBound(c.percent), c.reportedBound) << c.percent;
    EXPECT_EQ(ShadeDrawnBound(c.percent), c.drawnBound) << c.percent;
    EXPECT_EQ(ShadeReportedDegree(c.percent), c.reportedDegree) << c.percent;
    EXPECT_EQ(ShadeDrawnDegree(c.percent), c.drawnDegree) << c.percent;
  }
  EXPECT_EQ(ShadeResetBoundPercent(200), 21);
  EXPECT_EQ(ShadeResetBoundPercent(0), 0);
}
