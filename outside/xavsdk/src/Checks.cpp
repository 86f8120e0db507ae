// What the library reads of outside input without FFmpeg: its SEI message and the record of an external frame.
#include <string.h>

#include "Media.h"

namespace norvane::av::inner {
namespace {

// The UUID of our SEI user-data message.
const uint8_t kSeiUuid[16] = {0x5e, 0x2a, 0x91, 0x47, 0x0c, 0xd3, 0x4b, 0x1f,
                              0x9a, 0x66, 0x3e, 0x70, 0xb8, 0x15, 0xc4, 0x02};
}  // namespace

std::vector<uint8_t> MakeRotationSei(int rotate) {
  std::vector<uint8_t> sei(kSeiUuid, kSeiUuid + 16);
  sei.push_back(1);  // version
  sei.push_back(static_cast<uint8_t>(rotate & 3));
  return sei;
}

bool ReadRotationSei(const uint8_t* data, size_t size, int* rotate) {
  if (!data || size != 18 || memcmp(data, kSeiUuid, 16) != 0 || data[16] != 1 || data[17] > 3)
    return false;
  *rotate = data[17];
  return true;
}

bool CheckExternalFrame(const VideoFrame& frame) {
  const uint32_t w = frame.desc.width, h = frame.desc.height;
  if (!frame.data || w == 0 || h == 0 || w > 4096 || h > 4096 || (w & 1) || (h & 1))
    return false;
  if (frame.desc.color_format != COLOR_FORMAT_I420 && frame.desc.color_format != COLOR_FORMAT_RGB24)
    return false;
  const size_t need = frame.desc.color_format == COLOR_FORMAT_I420 ? size_t(w) * h * 3 / 2 : size_t(w) * h * 3;
  return frame.data_size >= need;
}

}  // namespace norvane::av::inner
