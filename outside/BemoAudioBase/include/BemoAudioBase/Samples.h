#pragma once
// The effects work on float samples in [-1, 1); these are the one conversion to and from 16-bit PCM, so that
// every chain that splits the effects apart still gives the same samples as BemoEffectProcess.
#include <stddef.h>
#include <stdint.h>

#include <cmath>

inline void BemoPcmToFloat(const int16_t* pcm, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i)
    out[i] = pcm[i] / 32768.f;
}

// Rounded to the nearest and clamped to the 16-bit range.
inline void BemoFloatToPcm(const float* in, int16_t* pcm, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const float v = std::round(in[i] * 32768.f);
    pcm[i] = int16_t(v > 32767.f ? 32767.f : v < -32768.f ? -32768.f : v);
  }
}
