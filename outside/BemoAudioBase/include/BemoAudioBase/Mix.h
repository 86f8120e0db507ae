#pragma once
// BemoMix: the work's mix of voice and accompaniment. dst[i] = voice[i] * voiceGain + music[i] * musicGain,
// summed in float and passed through a soft limiter: unchanged up to kBemoMixKnee of full scale, then bent
// smoothly towards full scale so that loud passages never wrap or clip hard. `dst` may be `voice` or `music`;
// a null input counts as silence. `samples` counts 16-bit samples (all channels). Any thread.
#include <cstdint>

inline constexpr float kBemoMixKnee = 0.9f;

void BemoMix(int16_t* dst, const int16_t* voice, const int16_t* music, int samples, float voiceGain,
             float musicGain);

// The limiter's curve on one sample in full-scale units (exposed for the engine's own float mixes).
float BemoSoftLimit(float x);
