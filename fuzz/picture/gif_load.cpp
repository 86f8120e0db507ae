// A GIF file from outside as an animation's frames: every frame composed at 8 bits, or nothing at all.
#include <stddef.h>
#include <stdint.h>

#include <xImage/xmemfile.h>
#include <xImage/ximagif.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFFu)
    return 0;
  // Every frame is kept at the screen's size: keep the fuzzer's memory to small screens.
  CxImage first;
  if (first.Decode(data, static_cast<uint32_t>(size), CXIMAGE_FORMAT_GIF) &&
      first.GetWidth() * first.GetHeight() > 1u << 16)
    return 0;
  CxMemFile file(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  int count = -1;
  CxImage** frames = CxImageHelper::LoadGif(&file, count);
  if ((frames == nullptr) != (count == 0) || count > 1000)
    __builtin_trap();
  for (int i = 0; i < count; ++i) {
    CxImage* f = frames[i];
    if (!f || f->GetBpp() != 8 || f->GetWidth() != first.GetWidth() || f->GetHeight() != first.GetHeight())
      __builtin_trap();
  }
  CxImageHelper::ReleaseGif(frames, count);
  return 0;
}
