#pragma once
// Helpers of the paint-kit tests: read a canvas pixel, make and fill textures by hand.
#include <PaintKit32/PaintKit.h>
#include <string.h>

#include <cstdint>
#include <functional>

namespace pktest {

// The canvas pixel at device (x, y), premultiplied 0xAARRGGBB.
inline uint32_t Pixel(HPKCANVAS canvas, int x, int y) {
  HPKBITMAP b = GetCanvasBitmap(canvas);
  PKLOCKEDBITS bits{};
  uint32_t v = 0xDEADBEEF;
  if (LockBitmapBits(b, nullptr, &bits)) {
    memcpy(&v, bits.pBits + y * bits.nPitch + x * 4, 4);
    UnlockBitmapBits(b);
  }
  DeleteBitmap(b);
  return v;
}

// A texture whose straight 0xAARRGGBB pixel at (x, y) is fn(x, y) (24-bit textures drop the alpha).
inline HPKTEXTURE MakeTexture(int w, int h, int bitCount, const std::function<uint32_t(int, int)>& fn) {
  HPKTEXTURE t = CreateTextureEx(w, h, bitCount, 0);
  PKLOCKEDBITS bits{};
  if (!LockTextureBits(t, &bits, 0))
    return 0;
  const int bpp = bitCount / 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = fn(x, y);
      memcpy(bits.pBits + y * bits.nPitch + x * bpp, &v, bpp);
    }
  UnlockTextureBits(t, 0);
  return t;
}

// Each channel of two premultiplied pixels within `tolerance`.
inline bool NearBy(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8) {
    int x = (a >> s) & 0xFF, y = (b >> s) & 0xFF;
    if (x - y > tolerance || y - x > tolerance)
      return false;
  }
  return true;
}
inline bool Near(uint32_t a, uint32_t b) {
  return NearBy(a, b, 1);
}

}  // namespace pktest
