// Pixels of any kind into the octree quantizer: the first bytes pick the depth, width, height and palette size,
// the rest are the palette and the rows.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <xImage/Quantizer.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6)
    return 0;
  static const WORD kDepths[] = {1, 4, 8, 24};
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biBitCount = kDepths[data[0] & 3];
  h.biWidth = 1 + data[1] % 64;
  h.biHeight = (data[2] & 0x80) ? -(1 + data[2] % 64) : 1 + data[2] % 64;
  const UINT paletteCount = data[3];
  const UINT maxColors = 1 + data[4] % 255, outputs = 1 + data[5] % 255;
  data += 6;
  size -= 6;
  std::vector<RGBQUAD> palette(paletteCount);
  const size_t paletteBytes = std::min<size_t>(size, palette.size() * sizeof(RGBQUAD));
  if (paletteBytes)
    memcpy(palette.data(), data, paletteBytes);
  data += paletteBytes;
  size -= paletteBytes;
  CQuantizer q(maxColors, 8, outputs);
  if (q.AddPixels(&h, palette.empty() ? nullptr : palette.data(), paletteCount, data, size)) {
    if (q.GetLeafCount() > maxColors)
      __builtin_trap();
    std::vector<RGBQUAD> out(outputs);
    q.BuildPalette(out.data());
  }
  return 0;
}
