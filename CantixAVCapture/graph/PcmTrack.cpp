/*
 * Clears the whole block first and then lays the source's frames over it, so every early return or
 * short read leaves silence in the rest.
 */
#include "graph/PcmTrack.h"

#include <algorithm>
#include <cstring>

#include "decode/PcmChannels.h"

void PcmTrack::Read(int64_t pos, int frames, int16_t* out) {
  memset(out, 0, static_cast<size_t>(frames) * kPcmBytesPerFrame);
  if (!source || frames <= 0)
    return;
  int skip = 0;
  if (pos < 0) {
    // For pos -100 and 441 frames, 100 stay silent and 341 are read from frame 0.
    skip = static_cast<int>(std::min<int64_t>(-pos, frames));
    pos = 0;
  }
  if (skip >= frames)
    return;
  if (pos != at) {
    if (!source->Seek(static_cast<uint64_t>(pos))) {
      failed = true;
      return;
    }
    at = pos;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(out + 2 * skip);
  const int want = (frames - skip) * kPcmBytesPerFrame;
  int got = 0;
  while (got < want) {
    const int n = source->Read(bytes + got, want - got);
    if (n < 0)
      failed = true;
    if (n <= 0)
      break;
    got += n;
  }
  // Counts frames delivered, not asked for, so after a short read the next block in sequence
  // seeks.
  at += got / kPcmBytesPerFrame;
}
