#pragma once
// BemoVoiceChange: the voice changes of the preview and the work, on top of a key shift of the same stream.
//
//   type  voice   change
//   0     none    the key shift only (0: untouched)
//   4     woman   +5 semitones and +2 dB above 3 kHz
//   5     man     -5 semitones
//   6     baby    +9 semitones
//
// One shifter carries the sum of the key shift and the change, so combining them costs no second delay. One
// object belongs to one stream; it is not thread-safe.
#include <memory>

#include <BemoAudioBase/PitchShift.h>

class Biquad;

class BemoVoiceChange {
 public:
  BemoVoiceChange(int rate, int channels);
  ~BemoVoiceChange();
  BemoVoiceChange(const BemoVoiceChange&) = delete;
  BemoVoiceChange& operator=(const BemoVoiceChange&) = delete;

  // 0, 4, 5 or 6; false for another (the type is kept).
  bool SetType(int type);
  int type() const { return type_; }
  // -12..12 semitones; false outside (the shift is kept).
  bool SetKeyShift(int semitones);
  int keyShift() const { return key_; }
  // Interleaved samples in [-1, 1], in place.
  void Process(float* samples, int frames);
  int LatencyFrames() const { return shift_.LatencyFrames(); }
  void Clear();

 private:
  int rate_;
  int channels_;
  int type_ = 0;
  int key_ = 0;
  BemoPitchShift shift_;
  std::unique_ptr<Biquad> shelf_;
};
