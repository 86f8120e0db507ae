/*
 * Sums voice and music with their gains into 16-bit PCM, bending peaks above the knee instead of
 * cutting them off; a null source counts as silence.
 */
#include <BemoAudioBase/Mix.h>

#include <cmath>

float BemoSoftLimit(float x) {
  float a = std::fabs(x);
  if (a <= kBemoMixKnee)
    return x;
  const float room = 1 - kBemoMixKnee;
  // The slope is 1 at the knee, so the curve joins the straight part without a kink, then levels
  // off towards 1.
  float bent = kBemoMixKnee + room * std::tanh((a - kBemoMixKnee) / room);
  return x < 0 ? -bent : bent;
}

void BemoMix(int16_t* dst, const int16_t* voice, const int16_t* music, int samples, float voiceGain,
             float musicGain) {
  if (!dst)
    return;
  for (int i = 0; i < samples; ++i) {
    float v = voice ? voice[i] * voiceGain : 0.f;
    float m = music ? music[i] * musicGain : 0.f;
    float y = BemoSoftLimit((v + m) / 32768.f) * 32768.f;
    // A full-scale 1.0 becomes 32768, one more than int16_t holds.
    dst[i] = int16_t(std::lround(std::fmax(-32768.f, std::fmin(32767.f, y))));
  }
}
