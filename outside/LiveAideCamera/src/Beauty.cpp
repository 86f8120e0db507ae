/*
 * Retouches one I420 picture in place: Apply turns the levels into integer weights and lookup
 * tables, then smooths the luma, brightens it and tints the chroma, in that order, so brightening
 * works on luma that is already smoothed. A stage whose levels are zero or negative is skipped.
 * The scratch buffers belong to the filter, so one BeautyFilter must not serve two threads at
 * once.
 */
#include "Beauty.h"

#include <algorithm>
#include <cmath>

namespace liveaide {

namespace {

uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

float Unit(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

// A separable box blur of the luma (running sums, edges repeated), blended in by `share` / 256.
void BeautyFilter::Smooth(uint8_t* y, int width, int height, int radius, int share) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  m_rows.resize(n);
  m_blur.resize(n);
  const int taps = 2 * radius + 1;
  for (int r = 0; r < height; ++r) {
    const uint8_t* in = y + static_cast<size_t>(r) * width;
    // Sums stay undivided until the column pass, so the blur is rounded once. With Apply's largest
    // radius of 4 a sum reaches at most 9 * 255 = 2295, which fits 16 bits.
    uint16_t* out = m_rows.data() + static_cast<size_t>(r) * width;
    int sum = 0;
    for (int k = -radius; k <= radius; ++k)
      sum += in[std::clamp(k, 0, width - 1)];
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<uint16_t>(sum);
      // Slides the window one pixel: one sample enters and one leaves, so the cost per pixel does
      // not grow with the radius.
      sum += in[std::min(x + radius + 1, width - 1)] - in[std::max(x - radius, 0)];
    }
  }
  for (int x = 0; x < width; ++x) {
    int sum = 0;
    for (int k = -radius; k <= radius; ++k)
      sum += m_rows[static_cast<size_t>(std::clamp(k, 0, height - 1)) * width + x];
    for (int r = 0; r < height; ++r) {
      m_blur[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(sum / (taps * taps));
      sum += m_rows[static_cast<size_t>(std::min(r + radius + 1, height - 1)) * width + x] -
             m_rows[static_cast<size_t>(std::max(r - radius, 0)) * width + x];
    }
  }
  for (size_t i = 0; i < n; ++i)
    y[i] = static_cast<uint8_t>((y[i] * (256 - share) + m_blur[i] * share) >> 8);
}

void BeautyFilter::Apply(const BeautyLevels& levels, uint8_t* i420, int width, int height) {
  uint8_t* y = i420;
  const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Level 0.5 gives 128, an even mix; level 1 gives 256, the blur alone.
  const int share = static_cast<int>(std::lround(Unit(levels.smoothing) * 256));
  if (share > 0)
    Smooth(y, width, height, 1 + static_cast<int>(std::lround(3 * Unit(levels.radius))), share);
  const float lift = Unit(levels.brighten);
  if (lift > 0) {
    uint8_t table[256];
    // At lift 0.5, luma 100 becomes 139 while 255 stays 255.
    for (int v = 0; v < 256; ++v)
      table[v] = Clamp8(static_cast<int>(std::lround(v + lift * (255 - v) / 2)));
    for (size_t i = 0; i < lumaSize; ++i)
      y[i] = table[y[i]];
  }
  const float ruddy = Unit(levels.ruddy), warm = Unit(levels.warm), glow = Unit(levels.glow);
  if (ruddy > 0 || warm > 0 || glow > 0) {
    uint8_t tableU[256], tableV[256];
    const float gain = 1 + glow / 2;
    for (int c = 0; c < 256; ++c) {
      // The gain stretches the distance from grey (128) before the tint is added: at full glow 200
      // becomes 236, and 250 would reach 311 and is held at 255.
      tableU[c] = Clamp8(static_cast<int>(std::lround(128 + (c - 128) * gain - 24 * warm)));
      tableV[c] = Clamp8(static_cast<int>(std::lround(128 + (c - 128) * gain + 24 * ruddy)));
    }
    const size_t chromaSize = lumaSize / 4;
    uint8_t* u = i420 + lumaSize;
    uint8_t* v = u + chromaSize;
    for (size_t i = 0; i < chromaSize; ++i) {
      u[i] = tableU[u[i]];
      v[i] = tableV[v[i]];
    }
  }
}

}  // namespace liveaide
