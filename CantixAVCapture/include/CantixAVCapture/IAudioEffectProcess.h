#pragma once
// The voice and accompaniment effects of the live rooms (noise cleaning, reverb, key shift) on blocks of 16-bit
// samples in place. Made per call (CreateAudioEffectProcess), deleted by DestroyAudioEffectProcess; one caller at
// a time (the caller's lock). Declaration order is slot order.
#include <win/types.h>

class IAudioEffectProcess {
 public:
  // text: a note file or empty. Any rate the caller's SDK uses is taken (the microphone runs at 44800).
  virtual HRESULT Init(const wchar_t* text, int sampleRate, int channels) = 0;
  virtual HRESULT SetNoiseClean(BOOL on) = 0;
  virtual HRESULT SetReverbType(int type) = 0;  // 10 = none
  virtual HRESULT SetKeyShift(int semitones) = 0;
  // Blocks of 255 bytes or less are left untouched.
  virtual HRESULT Process(short* samples, int bytes) = 0;

 protected:
  ~IAudioEffectProcess() = default;
};
