/*
 * Turns a filter kind, a frequency, a Q and a gain into five coefficients, then runs samples
 * through them one at a time. Set works out the coefficients in double and sizes the memory, two
 * floats per channel, so it must come before Step. Run feeds interleaved frames to Step in order,
 * and since the memory carries over between calls, a stream may be cut into blocks of any length.
 */
#pragma once
// Second-order filters (the audio EQ cookbook forms), one state per channel, in direct form II transposed.
#include <algorithm>
#include <cmath>
#include <vector>

class Biquad {
 public:
  enum Kind { kLowPass, kHighPass, kBandPass, kLowShelf, kHighShelf };

  // Without Set there are no channels: Run leaves the samples as they are, and Step has no memory
  // to index.
  Biquad() = default;
  Biquad(Kind kind, double rate, double freq, double q, double gainDb, int channels) {
    Set(kind, rate, freq, q, gainDb, channels);
  }

  void Set(Kind kind, double rate, double freq, double q, double gainDb, int channels) {
    const double w = 2 * M_PI * freq / rate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2 * q);
    // Half the gain in dB, as the shelves apply it twice: 6 dB gives a = 1.41, and the shelf's
    // gain is a * a = 2.0. The three pass filters ignore it.
    const double a = std::pow(10.0, gainDb / 40);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
      case kLowPass:
        b0 = b2 = (1 - cw) / 2, b1 = 1 - cw, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
        break;
      case kHighPass:
        b0 = b2 = (1 + cw) / 2, b1 = -(1 + cw), a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
        break;
      case kBandPass:
        b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
        break;
      case kLowShelf: {
        const double s = 2 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1) - (a - 1) * cw + s), b1 = 2 * a * ((a - 1) - (a + 1) * cw),
        b2 = a * ((a + 1) - (a - 1) * cw - s), a0 = (a + 1) + (a - 1) * cw + s, a1 = -2 * ((a - 1) + (a + 1) * cw),
        a2 = (a + 1) + (a - 1) * cw - s;
        break;
      }
      case kHighShelf: {
        const double s = 2 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1) + (a - 1) * cw + s), b1 = -2 * a * ((a - 1) + (a + 1) * cw),
        b2 = a * ((a + 1) + (a - 1) * cw - s), a0 = (a + 1) - (a - 1) * cw + s, a1 = 2 * ((a - 1) - (a + 1) * cw),
        a2 = (a + 1) - (a - 1) * cw - s;
        break;
      }
    }
    // Dividing by a0 here spares Step a division per sample.
    b0_ = float(b0 / a0), b1_ = float(b1 / a0), b2_ = float(b2 / a0), a1_ = float(a1 / a0), a2_ = float(a2 / a0);
    // This also zeroes the memory, so a Set in mid-stream restarts the filter.
    state_.assign(size_t(channels) * 2, 0.f);
    channels_ = channels;
  }

  float Step(float x, int channel) {
    float* z = &state_[size_t(channel) * 2];
    float y = b0_ * x + z[0];
    // z[0] needs the old z[1], so it is updated first.
    z[0] = b1_ * x - a1_ * y + z[1];
    z[1] = b2_ * x - a2_ * y;
    return y;
  }

  // Interleaved frames, every channel.
  void Run(float* samples, int frames) {
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels_; ++c)
        samples[size_t(i) * channels_ + c] = Step(samples[size_t(i) * channels_ + c], c);
  }

  void Clear() { std::fill(state_.begin(), state_.end(), 0.f); }

 private:
  float b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  int channels_ = 0;
  std::vector<float> state_;
};
