// A GIF file from outside: the first frame, then every frame composed after the previous frames' disposal.
#include <stddef.h>
#include <stdint.h>

#include <xImage/ximage.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu)
    return 0;
  CxImage first;
  first.Decode(data, static_cast<uint32_t>(size), CXIMAGE_FORMAT_GIF);
  // Every frame is kept at the canvas's size: keep the fuzzer's memory to small canvases.
  if (!first.IsValid() || first.GetWidth() * first.GetHeight() > 1u << 18)
    return 0;
  CxImage all;
  all.SetRetreiveAllFrames(true);
  if (!all.Decode(data, static_cast<uint32_t>(size), CXIMAGE_FORMAT_GIF))
    __builtin_trap();  // the same bytes decoded once already
  for (long i = 0; i < all.GetNumFrames(); ++i) {
    CxImage* f = all.GetFrame(i);
    if (f && (f->GetWidth() != all.GetWidth() || !f->AlphaIsValid()))
      __builtin_trap();
  }
  return 0;
}
