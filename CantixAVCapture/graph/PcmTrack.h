#pragma once
// A PCM source read by position: Read(pos, frames) gives the source's frames from `pos` (silence before 0 and
// after the end), seeking only when the position is not the next one. A read or seek error of the source gives
// silence and is remembered in `failed` (the output fails the work on it; playing goes on).
#include <cstdint>
#include <memory>

#include "decode/PcmSource.h"

struct PcmTrack {
  std::unique_ptr<IPcmSource> source;
  int64_t at = 0;  // the source's next frame
  bool failed = false;
  void Read(int64_t pos, int frames, int16_t* out);
};
