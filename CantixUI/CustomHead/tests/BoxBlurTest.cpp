// The box blur against a reference that sums every window in full, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CustomHead/HeadImageEditor/BoxBlur.h"

namespace {

struct Picture {
  int width, height, stride;
  std::vector<unsigned char> bytes;
};

Picture Noise(int width, int height, int padding, unsigned seed) {
  Picture p{width, height, width * 3 + padding, {}};
  p.bytes.resize(static_cast<size_t>(p.stride) * height);
  for (unsigned char& b : p.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return p;
}

// The blur as plainly as it can be written: every window summed anew, in float.
void Reference(int w, Picture& p, int left, int top, int right, int bottom) {
  const int h = w / 2;
  std::vector<unsigned char> c = p.bytes;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      for (int k = 0; k < 3; ++k) {
        float sum = 0;
        int n = 0;
        for (int i = std::max(0, x - h); i <= std::min(p.width - 1, x + h); ++i, ++n)
          sum += p.bytes[static_cast<size_t>(y) * p.stride + 3 * i + k];
        c[static_cast<size_t>(y) * p.stride + 3 * x + k] = static_cast<unsigned char>(std::clamp(sum / n, 0.0f, 255.0f));
      }
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      for (int k = 0; k < 3; ++k) {
        float sum = 0;
        int n = 0;
        for (int j = std::max(0, y - h); j <= std::min(p.height - 1, y + h); ++j, ++n)
          sum += c[static_cast<size_t>(j) * p.stride + 3 * x + k];
        p.bytes[static_cast<size_t>(y) * p.stride + 3 * x + k] =
            static_cast<unsigned char>(std::clamp(sum / n, 0.0f, 255.0f));
      }
}

}  // namespace

TEST(BoxBlurTest, MatchesTheWholeWindowSum) {
  struct Case {
    int width, height, padding, w;
    int left, top, right, bottom;  // -1: the whole picture through BoxBlur
  };
  const Case cases[] = {
      {1, 9, 1, 3, -1, 0, 0, 0},       // one pixel wide: only vertical neighbours
      {9, 1, 0, 5, -1, 0, 0, 0},       // one row
      {5, 5, 3, 3, -1, 0, 0, 0},
      {17, 13, 2, 7, -1, 0, 0, 0},     // window wider than half the picture
      {23, 19, 1, 21, -1, 0, 0, 0},    // window wider than the picture
      {40, 30, 0, 5, 10, 8, 30, 20},   // rows above and below the rectangle take part
      {40, 30, 0, 9, 0, 0, 1, 30},     // one column at the edge
      {40, 30, 0, 3, 35, 25, 60, 90},  // a rectangle past the picture is cut to it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " w=" << c.w << " rect " << c.left);
    Picture ours = Noise(c.width, c.height, c.padding, static_cast<unsigned>(c.width * 31 + c.w));
    Picture ref = ours;
    if (c.left < 0) {
      EXPECT_EQ(BoxBlur(c.w, ours.bytes.data(), c.width, c.height, ours.stride), 0);
      Reference(c.w, ref, 0, 0, c.width, c.height);
    } else {
      EXPECT_EQ(BoxBlurRect(c.w, ours.bytes.data(), c.width, c.height, ours.stride, c.left, c.top, c.right, c.bottom), 0);
      Reference(c.w, ref, c.left, c.top, std::min(c.right, c.width), std::min(c.bottom, c.height));
    }
    EXPECT_TRUE(ours.bytes == ref.bytes);
  }
}

TEST(BoxBlurTest, LeavesThePictureWhenThereIsNothingToDo) {
  const Picture original = Noise(12, 10, 4, 99);
  struct Case {
    const char* name;
    int w, left, top, right, bottom;
  };
  const Case cases[] = {
      {"w = 1", 1, 0, 0, 12, 10},          {"w = 2", 2, 0, 0, 12, 10},       {"w = 4", 4, 0, 0, 12, 10},
      {"right = left", 5, 4, 0, 4, 10},    {"bottom < top", 3, 0, 6, 12, 2}, {"right < left", 3, 8, 0, 2, 10},
  };
  for (const Case& c : cases) {
    Picture p = original;
    EXPECT_EQ(BoxBlurRect(c.w, p.bytes.data(), p.width, p.height, p.stride, c.left, c.top, c.right, c.bottom), 0);
    EXPECT_TRUE(p.bytes == original.bytes) << c.name;
  }
  Picture whole = original;
  BoxBlur(2, whole.bytes.data(), whole.width, whole.height, whole.stride);
  EXPECT_TRUE(whole.bytes == original.bytes);

  // A uniform picture stays as it is for any window.
  for (int w : {3, 5, 9, 31}) {
    Picture flat{8, 6, 24, std::vector<unsigned char>(24 * 6, 77)};
    BoxBlur(w, flat.bytes.data(), 8, 6, 24);
    EXPECT_TRUE(std::all_of(flat.bytes.begin(), flat.bytes.end(), [](unsigned char b) { return b == 77; })) << w;
  }
}

TEST(BoxBlurTest, OnePixelWideAveragesItsVerticalNeighbours) {
  unsigned char column[] = {0, 0, 0, 30, 60, 90, 90, 120, 150};  // three pixels, rows of 3 bytes
  BoxBlur(3, column, 1, 3, 3);
  // Row 0: (0 + 30) / 2, row 1: (0 + 30 + 90) / 3, row 2: (30 + 90) / 2 for the first channel.
  EXPECT_EQ(column[0], 15);
  EXPECT_EQ(column[3], 40);
  EXPECT_EQ(column[6], 60);
  EXPECT_EQ(column[8], 120);  // (90 + 150) / 2
}
