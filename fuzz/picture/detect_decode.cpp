// A picture file from outside decoded by the type its first bytes name (BMP, GIF, JPEG, PNG).
#include <stddef.h>
#include <stdint.h>

#include <xImage/ximage.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu)
    return 0;
  CxImage image;
  const bool ok = image.Decode(data, static_cast<uint32_t>(size), CXIMAGE_FORMAT_UNKNOWN);
  // A failed decode is an invalid picture, never a partial one.
  if (ok != image.IsValid())
    __builtin_trap();
  if (ok && (image.GetType() != CxImage::FindFormat(data, static_cast<uint32_t>(size)) ||
             static_cast<uint64_t>(image.GetWidth()) * image.GetHeight() > CXIMAGE_MAX_PIXELS))
    __builtin_trap();
  return 0;
}
