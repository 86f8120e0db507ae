// A BMP file from outside: decoded, and when it is a picture, encoded again and decoded back.
#include <stddef.h>
#include <stdint.h>

#include <xImage/ximage.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu)
    return 0;
  CxImage img;
  if (!img.Decode(data, static_cast<uint32_t>(size), CXIMAGE_FORMAT_BMP))
    return 0;
  uint8_t* out = nullptr;
  long n = 0;
  if (img.GetWidth() * img.GetHeight() <= 1u << 20 && img.Encode(out, n, CXIMAGE_FORMAT_BMP)) {
    CxImage back(out, static_cast<uint32_t>(n), CXIMAGE_FORMAT_BMP);
    if (!back.IsValid() || back.GetWidth() != img.GetWidth())
      __builtin_trap();
  }
  CxImage::FreeMemory(out);
  return 0;
}
