#pragma once
// BemoNoiseClean: cleans a microphone: an 80 Hz high-pass against rumble and hum, then speexdsp's noise
// suppression on 10 ms frames per channel. Blocks of any size come back the same size, one frame
// (LatencyFrames()) late. One object belongs to one stream; it is not thread-safe.
#include <memory>

class BemoNoiseClean {
 public:
  // `channels` 1 to 8 and rates 8000-192000 Hz; otherwise ok() is false and Process leaves the samples alone.
  BemoNoiseClean(int rate, int channels);
  ~BemoNoiseClean();
  BemoNoiseClean(const BemoNoiseClean&) = delete;
  BemoNoiseClean& operator=(const BemoNoiseClean&) = delete;

  bool ok() const { return impl_ != nullptr; }
  // Interleaved samples in [-1, 1], in place.
  void Process(float* samples, int frames);
  int LatencyFrames() const;
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
