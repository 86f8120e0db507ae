#pragma once
// Levels of the device test: 0..100 = clamp((dBFS + 60) * 100 / 60), dBFS measured as the signal's RMS against
// that of a full-scale sine (so a sine peaking at -20 dBFS reads -20), over a window of stereo 16-bit frames.
#include <algorithm>
#include <cmath>
#include <cstdint>

constexpr int kLevelWindowFrames = 4410;  // 100 ms

class CLevelMeter {
 public:
  // Adds frames; true when a window is complete (its level in *level).
  bool Add(const int16_t* samples, int frames, float gain, int* level) {
    bool done = false;
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) {
        const double v = samples[2 * i + c] * static_cast<double>(gain) / 32768.0;
        m_sum += v * v;
      }
      if (++m_frames == kLevelWindowFrames) {
        *level = LevelOf(m_sum / (2.0 * m_frames));
        m_sum = 0;
        m_frames = 0;
        done = true;
      }
    }
    return done;
  }
  void Reset() {
    m_sum = 0;
    m_frames = 0;
  }
  // meanSquare: of samples in full-scale units.
  static int LevelOf(double meanSquare) {
    if (meanSquare <= 0)
      return 0;
    const double dbfs = 10.0 * std::log10(meanSquare * 2.0);  // a full-scale sine's mean square is 1/2
    return static_cast<int>(std::clamp((dbfs + 60.0) * 100.0 / 60.0, 0.0, 100.0));
  }

 private:
  double m_sum = 0;
  int m_frames = 0;
};
