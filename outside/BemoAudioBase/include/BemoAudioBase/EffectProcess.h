#pragma once
// BemoEffectProcess: the effect chain of one 16-bit stream, as the engine's effect processors run it: noise
// clean, then key shift and voice change, then reverb. Blocks keep their size; the chain delays the stream by
// LatencyFrames() when a delaying stage is on. With every stage off (noise clean off, reverb 10, key 0, voice 0)
// the samples are not touched at all; a stage that is off changes nothing either. Blocks of 255 bytes or less
// pass untouched, and a trailing partial sample frame of a block too. Every member takes the object's lock, so
// the setters may come from the UI thread while Process runs on an audio thread.
#include <cstdint>
#include <memory>

class BemoEffectProcess {
 public:
  BemoEffectProcess();
  ~BemoEffectProcess();
  BemoEffectProcess(const BemoEffectProcess&) = delete;
  BemoEffectProcess& operator=(const BemoEffectProcess&) = delete;

  // 8000-192000 Hz (44800 included), 1 or 2 channels; false otherwise, and Process then leaves blocks alone.
  // Settings made before are kept; the stages start empty.
  bool Init(int rate, int channels);
  void SetNoiseClean(bool on);
  // 10-17; false (kept) otherwise.
  bool SetReverbType(int type);
  // -12..12; false (kept) otherwise.
  bool SetKeyShift(int semitones);
  // 0, 4, 5, 6; false (kept) otherwise.
  bool SetVoiceChangeType(int type);
  // Interleaved 16-bit samples in place. Returns the bytes it processed (0: left untouched).
  int Process(int16_t* samples, int bytes);
  int LatencyFrames();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
