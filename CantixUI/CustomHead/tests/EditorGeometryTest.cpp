// The head-image editor's geometry: fitting, the first crop box, source coordinates and the crop box following a
// resized picture.
#include <gtest/gtest.h>

#include <string>

#include "CustomHead/HeadImageEditor/EditorGeometry.h"

namespace {

// RECT has no comparison of its own; as text, a failed check also prints all four edges.
std::string Str(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

}  // namespace

TEST(EditorGeometryTest, FitsThePictureIntoTheContainer) {
  // The smaller of the two ratios decides. For 800 x 400 in 400 x 300 they are 0.5 and 0.75, so
  // the picture becomes 400 x 200 and the spare height is halved: top = (300 - 200) / 2 = 50. A
  // picture that fits exactly is not reported as scaled down.
  struct Case {
    const char* name;
    int w, h, cw, ch;
    int fw, fh, scaled;
    RECT placement;
  } cases[] = {
      {"small: own size, centred", 100, 60, 400, 300, 100, 60, 0, {150, 120, 250, 180}},
      {"wide: width fills", 800, 400, 400, 300, 400, 200, 1, {0, 50, 400, 250}},
      {"tall: height fills", 300, 600, 400, 300, 150, 300, 1, {125, 0, 275, 300}},
      {"same shape", 800, 600, 400, 300, 400, 300, 1, {0, 0, 400, 300}},
      {"exact fit", 400, 300, 400, 300, 400, 300, 0, {0, 0, 400, 300}},
  };
  for (const Case& c : cases) {
    FitResult f = FitIntoContainer(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(f.width, c.fw) << c.name;
    EXPECT_EQ(f.height, c.fh) << c.name;
    EXPECT_EQ(f.scaledDown, c.scaled) << c.name;
    EXPECT_EQ(Str(f.placement), Str(c.placement)) << c.name;
  }
}

TEST(EditorGeometryTest, FirstCropBoxIsACentredSquare) {
  // Up to a shorter side of 40 the box takes that side whole; above it, the box is 25 smaller. So
  // 41 gives 16, a sudden drop from 40, and 100 gives 75. Centring cuts halves: (200 - 75) / 2 =
  // 62.
  struct Case {
    int w, h;
    RECT box;
  } cases[] = {
      {40, 40, {0, 0, 40, 40}},
      {41, 41, {12, 12, 28, 28}},
      {200, 100, {62, 12, 137, 87}},
      {30, 60, {0, 15, 30, 45}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(InitialCropBox(c.w, c.h)), Str(c.box)) << c.w << "x" << c.h;
}

TEST(EditorGeometryTest, CropBoxFollowsTheResizedPicture) {
  // Edges are rounded, not cut: halving 25 and 175 gives 12.5 and 87.5, which become 13 and 88.
  // With unequal ratios, 2 and 1.5, both axes use 1.5, so 10 and 60 become 15 and 90.
  struct Case {
    const char* name;
    RECT box;
    int w0, h0, w1, h1;
    RECT expected;
  } cases[] = {
      {"halved", {25, 25, 175, 175}, 200, 200, 100, 100, {13, 13, 88, 88}},
      {"doubled", {10, 20, 60, 70}, 100, 100, 200, 200, {20, 40, 120, 140}},
      {"the smaller factor, still square", {10, 10, 60, 60}, 100, 100, 200, 150, {15, 15, 90, 90}},
      // An old size of 0 would divide by zero: the box stays.
      {"old width 0", {10, 10, 60, 60}, 0, 100, 200, 200, {10, 10, 60, 60}},
      {"old height 0", {10, 10, 60, 60}, 100, 0, 200, 200, {10, 10, 60, 60}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(ScaleCropBox(c.box, c.w0, c.h0, c.w1, c.h1)), Str(c.expected)) << c.name;
}

TEST(EditorGeometryTest, SourceCoordinatesAndPressTolerance) {
  // The displayed size comes first, then the source size: 800 / 400 = 2 doubles each edge. A width
  // of 0 on either side gives an empty rectangle.
  EXPECT_EQ(Str(DisplayToSource(RECT{10, 20, 110, 120}, 400, 300, 800, 600)), Str(RECT{20, 40, 220, 240}));
  EXPECT_EQ(Str(DisplayToSource(RECT{10, 20, 110, 120}, 400, 300, 0, 600)), Str(RECT{}));
  EXPECT_EQ(Str(DisplayToSource(RECT{10, 20, 110, 120}, 0, 300, 800, 600)), Str(RECT{}));
  const RECT box{10, 10, 60, 60};
  // The tolerance is 2 pixels with both ends included, so 8 to 62 counts as near for a box from 10
  // to 60. Points inside the box count as well.
  struct Case {
    int x, y;
    bool near;
  } cases[] = {{8, 8, true}, {7, 30, false}, {62, 62, true}, {63, 30, false}, {30, 30, true}};
  for (const Case& c : cases)
    EXPECT_EQ(PressNearCropBox(box, c.x, c.y), c.near) << c.x << "," << c.y;
}
