#pragma once
// A PCM source read by position: Read(pos, frames) gives the source's frames from `pos` (silence before 0 and
// after the end), seeking only when the position is not the next one.
#include <cstdint>
#include <memory>

#include "decode/PcmSource.h"

struct PcmTrack {
  std::unique_ptr<IPcmSource> source;
  int64_t at = 0;  // the source's next frame
  void Read(int64_t pos, int frames, int16_t* out);
};
