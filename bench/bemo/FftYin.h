#pragma once
// YIN (de Cheveigné and Kawahara) with the difference function from an FFT cross-correlation on libavutil's
// av_tx: the pitch tracker we would use in place of aubio. One estimate per window; not thread-safe.
#include <vector>

struct AVTXContext;

class FftYin {
 public:
  // `window` samples per estimate (the lag range is half of it).
  FftYin(int rate, int window);
  ~FftYin();
  FftYin(const FftYin&) = delete;
  FftYin& operator=(const FftYin&) = delete;
  // The pitch of `samples[0..window)` as a MIDI note number, 0 when unvoiced or below -50 dB.
  float Estimate(const float* samples);

 private:
  int rate_, window_, half_, length_;
  AVTXContext* forward_ = nullptr;
  AVTXContext* inverse_ = nullptr;
  void (*forwardFn_)(AVTXContext*, void*, void*, long) = nullptr;
  void (*inverseFn_)(AVTXContext*, void*, void*, long) = nullptr;
  float* time_ = nullptr;  // length_ floats
  float* head_ = nullptr;  // length_ floats
  float* spectrum_ = nullptr;  // length_ / 2 + 1 complex values
  float* headSpectrum_ = nullptr;
  std::vector<double> energy_, diff_;
};
