#pragma once
// The scorer's pitch tracker: aubio's "yinfft" on a mono stream, one estimate per hop of `rate / 100` samples
// over a window of about 46 ms. Not thread-safe; its owner serialises the calls.
#include <aubio/aubio.h>

#include <functional>

class PitchTracker {
 public:
  PitchTracker(int rate);
  ~PitchTracker();
  PitchTracker(const PitchTracker&) = delete;
  PitchTracker& operator=(const PitchTracker&) = delete;

  bool ok() const { return pitch_ != nullptr; }
  int rate() const { return rate_; }
  int hop() const { return hop_; }
  int window() const { return window_; }
  // Feeds mono samples in [-1, 1]; `onHop(samplesFed, midi)` runs after each full hop with the number of
  // samples of `mono` consumed so far (the hop's last sample is at samplesFed - 1) and the pitch as a MIDI note
  // number, or 0 when the hop is unvoiced or silent.
  void Push(const float* mono, int count, const std::function<void(int, float)>& onHop);
  // Forgets the audio heard so far (after a seek).
  void Reset();

 private:
  void Create();
  void Destroy();

  int rate_;
  int hop_;
  int window_;
  int fill_ = 0;
  aubio_pitch_t* pitch_ = nullptr;
  fvec_t* in_ = nullptr;
  fvec_t* out_ = nullptr;
};
