#pragma once
// Pictures and measures for the avatar editor's picture tests.
#include <math.h>

#include <PaintKit32/PaintKit.h>
#include <xImage/ximage.h>

#include "outside/xImage/tests/ImageTestSupport.h"

namespace custom_head_test {

inline RGBQUAD Rgb(BYTE r, BYTE g, BYTE b, BYTE a = 0) {
  return RGBQUAD{b, g, r, a};
}

// A smooth 24-bit picture.
inline CxImage Gradient(uint32_t w, uint32_t h) {
  CxImage img(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      img.SetPixelColor(x, y, Rgb(static_cast<BYTE>(x * 255 / w), static_cast<BYTE>(y * 255 / h),
                                  static_cast<BYTE>(128 + 60 * sin(x / 11.0))));
  return img;
}

inline CxImage Solid(uint32_t w, uint32_t h, RGBQUAD c) {
  CxImage img(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      img.SetPixelColor(x, y, c);
  return img;
}

inline bool SameColour(RGBQUAD a, RGBQUAD b) {
  return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

// Peak signal to noise ratio of the colour bytes: the image library tests' own.
using ximage_test::Psnr;

// The canvas pixel (x, y from the top) as 0xAARRGGBB (premultiplied, as the canvas holds it).
inline uint32_t CanvasPixel(HPKCANVAS canvas, int x, int y) {
  HPKBITMAP bitmap = GetCanvasBitmap(canvas);
  PKLOCKEDBITS bits{};
  uint32_t v = 0xDEADBEEF;
  if (LockBitmapBits(bitmap, nullptr, &bits)) {
    const BYTE* p = bits.pBits + y * bits.nPitch + 4 * x;
    v = (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    UnlockBitmapBits(bitmap);
  }
  DeleteBitmap(bitmap);
  return v;
}

}  // namespace custom_head_test
