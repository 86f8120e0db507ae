/*
 * Builds numbered RGB pictures and measures what became of them. The buffers hold three bytes per
 * pixel, row after row, with no padding. StampedPicture puts the low 16 bits of the number into a
 * strip of dark and bright blocks along the top, and ReadStamp samples that strip to get them
 * back. Both take the block size from the width, so they agree only when given the same width.
 */
#include "LivePeer/StampedPicture.h"

#include <cmath>

namespace vocora::testing::live {

std::vector<uint8_t> StampedPicture(int width, int height, unsigned number) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  const int block = width / 16;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (y < block) {
        // The highest bit is leftmost. At width 640 a block is 40 pixels, so x 0 to 39 shows bit
        // 15 and x 600 to 639 shows bit 0.
        const bool bit = (number >> (15 - x / block)) & 1;
        p[0] = p[1] = p[2] = bit ? 235 : 16;
      } else {
        // Smooth bands that move with the number: what a camera shows, not noise.
        p[0] = static_cast<uint8_t>(128 + 100 * std::sin((x + 2.0 * number) / 23.0));
        p[1] = static_cast<uint8_t>(128 + 100 * std::sin((y + 1.0 * number) / 17.0));
        p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 31.0));
      }
    }
  }
  return rgb;
}

unsigned ReadStamp(const uint8_t* rgb, int width, int height) {
  const int block = width / 16;
  unsigned number = 0;
  for (int i = 0; i < 16; ++i) {
    // Samples the middle of each block, away from edges that scaling or coding may blur. At width
    // 640, block 1 is read at row 20, column 60.
    const uint8_t* p = &rgb[(static_cast<size_t>(block / 2) * width + i * block + block / 2) * 3];
    number = (number << 1) | ((p[0] + p[1] + p[2]) / 3 > 128 ? 1u : 0u);
  }
  return number;
}

double Psnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height * 3;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  // Equal pictures have no error to divide by, so a fixed high score replaces the infinite one.
  if (sum == 0)
    return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

std::vector<uint8_t> TurnRgb(const uint8_t* rgb, int width, int height, bool clockwise) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Clockwise: (x, y) goes to column height-1-y of row x in the h-wide result.
      int nx = clockwise ? height - 1 - y : y;
      int ny = clockwise ? x : width - 1 - x;
      const uint8_t* s = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The result is height pixels wide, so its rows are stepped by height. Turning a 4x2 picture
      // clockwise moves (0, 0) to column 1 of row 0.
      uint8_t* d = &out[(static_cast<size_t>(ny) * height + nx) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

}  // namespace vocora::testing::live
