// Bytes as a stream carries them: the SEI user data of ours (the whole input, and its first 18 bytes) and an
// external frame's record made from the first 16 bytes (width, height, colour format, data size) over the rest.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane::av::inner;
  int rotate = -1;
  if (ReadRotationSei(data, size, &rotate) && (rotate < 0 || rotate > 3 || size != 18))
    std::abort();
  if (size >= 18 && ReadRotationSei(data, 18, &rotate) && MakeRotationSei(rotate) != std::vector<uint8_t>(data, data + 18))
    std::abort();
  if (size >= 16) {
    uint32_t v[4];
    memcpy(v, data, 16);
    norvane::av::VideoFrame frame;
    frame.desc.width = v[0];
    frame.desc.height = v[1];
    frame.desc.color_format = static_cast<int32_t>(v[2]);
    frame.data_size = v[3];
    frame.data = const_cast<uint8_t*>(data + 16);
    if (CheckExternalFrame(frame)) {
      const size_t pixels = size_t(frame.desc.width) * frame.desc.height;
      if (frame.desc.width > 4096 || frame.desc.height > 4096 || frame.data_size < pixels * 3 / 2)
        std::abort();
    }
  }
  return 0;
}
