/*
 * Estimates the pitch of one window of samples with YIN, taking the correlation from FFTs. The
 * constructor sets up the transforms and buffers once, and each Estimate reuses them: a level
 * gate, the correlation, the normalised difference, the choice of a lag and its refinement between
 * samples.
 */
#include "FftYin.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

FftYin::FftYin(int rate, int window) : rate_(rate), window_(window), half_(window / 2), length_(1) {
  // Zero padding to at least window_ + half_ keeps the circular correlation from wrapping: a
  // window of 2048 needs 3072, so 4096.
  while (length_ < window_ + half_)
    length_ *= 2;
  // av_tx does not normalise the inverse by itself, so the scale of 1 / length_ does it.
  float scale = 1.0f, inverseScale = 1.0f / float(length_);
  av_tx_fn f = nullptr, i = nullptr;
  av_tx_init(&forward_, &f, AV_TX_FLOAT_RDFT, 0, length_, &scale, 0);
  av_tx_init(&inverse_, &i, AV_TX_FLOAT_RDFT, 1, length_, &inverseScale, 0);
  forwardFn_ = reinterpret_cast<decltype(forwardFn_)>(f);
  inverseFn_ = reinterpret_cast<decltype(inverseFn_)>(i);
  time_ = static_cast<float*>(av_malloc(sizeof(float) * size_t(length_ + 2)));
  head_ = static_cast<float*>(av_malloc(sizeof(float) * size_t(length_ + 2)));
  spectrum_ = static_cast<float*>(av_malloc(sizeof(float) * size_t(length_ + 2)));
  headSpectrum_ = static_cast<float*>(av_malloc(sizeof(float) * size_t(length_ + 2)));
  energy_.resize(size_t(window_) + 1);
  diff_.resize(size_t(half_));
}

FftYin::~FftYin() {
  av_tx_uninit(&forward_);
  av_tx_uninit(&inverse_);
  av_free(time_);
  av_free(head_);
  av_free(spectrum_);
  av_free(headSpectrum_);
}

float FftYin::Estimate(const float* x) {
  // Level gate.
  energy_[0] = 0;
  // Prefix sums: energy_[b] - energy_[a] is the energy of samples a to b - 1, which gives the
  // energy at each lag below without another loop.
  for (int j = 0; j < window_; ++j)
    energy_[size_t(j) + 1] = energy_[size_t(j)] + double(x[j]) * x[j];
  double level = 10 * std::log10(energy_[size_t(window_)] / window_ + 1e-20);
  if (level < -50)
    return 0;
  // c(tau) = sum over j < half of x[j] * x[j + tau]: the spectrum of the window times the conjugate of the
  // spectrum of its first half.
  memcpy(time_, x, sizeof(float) * size_t(window_));
  memset(time_ + window_, 0, sizeof(float) * size_t(length_ - window_));
  memcpy(head_, x, sizeof(float) * size_t(half_));
  memset(head_ + half_, 0, sizeof(float) * size_t(length_ - half_));
  forwardFn_(forward_, spectrum_, time_, sizeof(float));
  forwardFn_(forward_, headSpectrum_, head_, sizeof(float));
  for (int k = 0; k <= length_ / 2; ++k) {
    float ar = spectrum_[2 * k], ai = spectrum_[2 * k + 1];
    float br = headSpectrum_[2 * k], bi = headSpectrum_[2 * k + 1];
    spectrum_[2 * k] = ar * br + ai * bi;
    spectrum_[2 * k + 1] = ai * br - ar * bi;
  }
  // The inverse transform overwrites its input, so spectrum_ is spent after this.
  inverseFn_(inverse_, time_, spectrum_, sizeof(float));
  // d(tau) = e(0..half) + e(tau..tau+half) - 2 c(tau), then the cumulative mean normalised difference.
  const double e0 = energy_[size_t(half_)];
  double running = 0;
  diff_[0] = 1;
  for (int tau = 1; tau < half_; ++tau) {
    double et = energy_[size_t(tau + half_)] - energy_[size_t(tau)];
    // Rounding in the float transforms can push a near-zero difference below 0.
    double d = std::max(0.0, e0 + et - 2.0 * time_[tau]);
    running += d;
    diff_[size_t(tau)] = running > 0 ? d * tau / running : 1;
  }
  const int minLag = rate_ / 1200;
  int best = -1;
  // The first dip under 0.15 wins, followed down to its bottom, since multiples of the true period
  // dip too and would give too low a note. Stopping before half_ - 1 keeps best + 1 inside diff_.
  for (int tau = minLag; tau < half_ - 1; ++tau) {
    if (diff_[size_t(tau)] < 0.15) {
      while (tau + 1 < half_ - 1 && diff_[size_t(tau) + 1] < diff_[size_t(tau)])
        ++tau;
      best = tau;
      break;
    }
  }
  if (best < 0) {
    best = minLag;
    for (int tau = minLag; tau < half_ - 1; ++tau)
      if (diff_[size_t(tau)] < diff_[size_t(best)])
        best = tau;
    if (diff_[size_t(best)] > 0.35)
      return 0;
  }
  // A parabola through the three points around best gives a fractional lag: 0.2, 0.1, 0.15 shift
  // it by 0.5 * 0.05 / 0.15 = 0.17.
  double a = diff_[size_t(best) - 1], b = diff_[size_t(best)], c = diff_[size_t(best) + 1];
  double denom = a - 2 * b + c;
  double lag = best + (denom != 0 ? 0.5 * (a - c) / denom : 0);
  double hz = rate_ / lag;
  return float(69 + 12 * std::log2(hz / 440));
}
