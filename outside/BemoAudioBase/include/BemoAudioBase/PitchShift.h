#pragma once
// BemoPitchShift: shifts a stream by whole semitones at its speed (SoundTouch), for the key shift of the
// accompaniment and the voice changes. Streams in blocks of any size: each block comes back the same size,
// delayed by LatencyFrames() (silence at first), so the caller's timeline only moves by a constant. A shift of
// 0 leaves the samples untouched and holds no delay. One object belongs to one stream; it is not thread-safe.
#include <memory>

inline constexpr int kBemoMaxShift = 24;

class BemoPitchShift {
 public:
  // `channels` 1 to 8; other counts or rates outside 8000-192000 Hz give the bypass.
  BemoPitchShift(int rate, int channels);
  ~BemoPitchShift();
  BemoPitchShift(const BemoPitchShift&) = delete;
  BemoPitchShift& operator=(const BemoPitchShift&) = delete;

  // -24..24 semitones; false (the shift is kept) outside. A change between two shifts is smooth; a change from
  // or to 0 restarts the stream.
  bool SetSemitones(int semitones);
  int semitones() const { return semitones_; }
  // Interleaved samples in [-1, 1], in place.
  void Process(float* samples, int frames);
  // The delay of the output behind the input, in frames (0 while the shift is 0).
  int LatencyFrames() const;
  void Clear();

 private:
  struct Engine;
  int rate_;
  int channels_;
  int semitones_ = 0;
  std::unique_ptr<Engine> engine_;
};
