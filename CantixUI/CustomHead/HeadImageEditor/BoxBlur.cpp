/*
 * Blurs in two passes, first along the rows from the picture into a working copy, then down the
 * columns from the copy back into the picture. Both passes keep running sums that gain one pixel
 * and lose one per step, so the time per pixel does not grow with the window.
 */
#include "CustomHead/HeadImageEditor/BoxBlur.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Truncates rather than rounds: a sum of 200 over 3 pixels gives 66. Both passes do this, so a
// result can lie slightly below the true mean.
inline unsigned char ToByte(int sum, int count) {
  // The same value a whole-window float sum gives: sums of bytes are exact in a float up to 2^24.
  float v = static_cast<float>(sum) / static_cast<float>(count);
  if (v < 0.0f)
    v = 0.0f;
  if (v > 255.0f)
    v = 255.0f;
  return static_cast<unsigned char>(v);
}

}  // namespace

int BoxBlurRect(int w, unsigned char* pixels, int width, int height, int stride, int left, int top, int right,
                int bottom) {
  if (w < 3 || (w & 1) == 0 || !pixels || width <= 0 || height <= 0 || stride < width * 3 || right < left ||
      bottom < top)
    return 0;
  left = std::clamp(left, 0, width);
  right = std::clamp(right, 0, width);
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, 0, height);
  if (right <= left || bottom <= top)
    return 0;
  const int h = w / 2;
  // The whole picture is copied, padding included, so the last row must also have its full stride
  // in memory.
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(stride);
  std::vector<unsigned char> copy;
  try {
    copy.assign(pixels, pixels + bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  unsigned char* C = copy.data();
  // Horizontal pass: P -> C, a running sum along each row.
  for (int y = top; y < bottom; ++y) {
    const unsigned char* row = pixels + static_cast<size_t>(y) * stride;
    unsigned char* out = C + static_cast<size_t>(y) * stride;
    int sum[3] = {0, 0, 0};
    // The window covers lo..hi, both included. With h = 2 and x = 0 it is 0..2, three pixels; at x
    // = 1 it is 0..3, four.
    int lo = std::max(0, left - h), hi = std::min(width - 1, left + h);
    for (int x = lo; x <= hi; ++x)
      for (int k = 0; k < 3; ++k)
        sum[k] += row[3 * x + k];
    for (int x = left; x < right; ++x) {
      int count = hi - lo + 1;
      for (int k = 0; k < 3; ++k)
        out[3 * x + k] = ToByte(sum[k], count);
      // Slide to x + 1.
      if (x + 1 + h <= width - 1) {
        ++hi;
        for (int k = 0; k < 3; ++k)
          sum[k] += row[3 * hi + k];
      }
      // The left end leaves only once the window lies fully inside on that side; at that point lo
      // equals x - h.
      if (x - h >= 0) {
        for (int k = 0; k < 3; ++k)
          sum[k] -= row[3 * lo + k];
        ++lo;
      }
    }
  }
  // Vertical pass: C -> P, one running sum per column and channel, moving down the rows.
  const int cols = right - left;
  std::vector<int> sums(static_cast<size_t>(cols) * 3, 0);
  int lo = std::max(0, top - h), hi = std::min(height - 1, top + h);
  // Rows above and below the rectangle are in the copy unblurred, so they count in these sums as
  // they were.
  for (int y = lo; y <= hi; ++y) {
    const unsigned char* row = C + static_cast<size_t>(y) * stride + 3 * left;
    for (int i = 0; i < cols * 3; ++i)
      sums[i] += row[i];
  }
  for (int y = top; y < bottom; ++y) {
    int count = hi - lo + 1;
    unsigned char* out = pixels + static_cast<size_t>(y) * stride + 3 * left;
    for (int i = 0; i < cols * 3; ++i)
      out[i] = ToByte(sums[i], count);
    if (y + 1 + h <= height - 1) {
      ++hi;
      // Entering and leaving rows are both read from the copy. The picture is overwritten during
      // this pass, and subtracting a changed row would spoil the sums.
      const unsigned char* row = C + static_cast<size_t>(hi) * stride + 3 * left;
      for (int i = 0; i < cols * 3; ++i)
        sums[i] += row[i];
    }
    if (y - h >= 0) {
      const unsigned char* row = C + static_cast<size_t>(lo) * stride + 3 * left;
      for (int i = 0; i < cols * 3; ++i)
        sums[i] -= row[i];
      ++lo;
    }
  }
  return 0;
}

int BoxBlur(int w, unsigned char* pixels, int width, int height, int stride) {
  return BoxBlurRect(w, pixels, width, height, stride, 0, 0, width, height);
}
