#pragma once
// The channel modes of the decoded accompaniment (44100 Hz, 2 channels, signed 16-bit little-endian frames):
// 1 copies each left sample into the right channel, 2 each right sample into the left; other modes keep both.
#include <algorithm>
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

// Reads and drops the first `frames` frames of a reader that only goes forward (its Read(out, capacity) answers
// the bytes read, 0 at the end, below 0 on an error); false on an error. The frames the end came short of are
// left in `*shortBy`.
template <class Reader>
bool SkipPcmFrames(Reader& reader, uint64_t frames, uint64_t* shortBy = nullptr) {
  uint8_t skip[16 * 1024];
  uint64_t left = frames * kPcmBytesPerFrame;
  while (left > 0) {
    const int got = reader.Read(skip, static_cast<int>(std::min<uint64_t>(left, sizeof(skip))));
    if (got < 0)
      return false;
    if (got == 0)
      break;
    left -= static_cast<uint64_t>(got);
  }
  if (shortBy)
    *shortBy = left / kPcmBytesPerFrame;
  return true;
}
