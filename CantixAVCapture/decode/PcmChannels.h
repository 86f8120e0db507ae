#pragma once
// The channel modes of the decoded accompaniment (44100 Hz, 2 channels, signed 16-bit little-endian frames):
// 1 copies each left sample into the right channel, 2 each right sample into the left; other modes keep both.
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int kPcmBytesPerSecond = 176400;
constexpr int kPcmBytesPerFrame = 4;

inline void ApplyChannelMode(uint8_t* frames, size_t bytes, int mode) {
  if (mode != 1 && mode != 2)
    return;
  const size_t from = mode == 1 ? 0 : 2;
  const size_t to = 2 - from;
  for (size_t i = 0; i + kPcmBytesPerFrame <= bytes; i += kPcmBytesPerFrame)
    memcpy(frames + i + to, frames + i + from, 2);
}
