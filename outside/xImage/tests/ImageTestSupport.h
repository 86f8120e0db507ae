#pragma once
// Pictures and measures shared by the picture library's tests.
#include <math.h>

#include <string>

#include <win/text.h>
#include <xImage/ximage.h>

namespace ximage_test {

// A smooth, photo-like 24-bit picture (no two neighbours far apart).
inline CxImage Photo(uint32_t w, uint32_t h) {
  CxImage img(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      RGBQUAD c;
      c.rgbRed = static_cast<BYTE>(128 + 100 * sin(x / 9.0));
      c.rgbGreen = static_cast<BYTE>(128 + 100 * cos(y / 7.0));
      c.rgbBlue = static_cast<BYTE>((40 + 2 * x + y) & 0xFF);
      c.rgbReserved = 0;
      img.SetPixelColor(x, y, c);
    }
  return img;
}

// Peak signal to noise ratio of the colour bytes (alpha left out); 99 for equal pictures.
inline double Psnr(const CxImage& a, const CxImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
    return 0;
  double sum = 0;
  for (uint32_t y = 0; y < a.GetHeight(); ++y)
    for (uint32_t x = 0; x < a.GetWidth(); ++x) {
      RGBQUAD p = a.GetPixelColor(x, y, false), q = b.GetPixelColor(x, y, false);
      double d[3] = {double(p.rgbRed) - q.rgbRed, double(p.rgbGreen) - q.rgbGreen, double(p.rgbBlue) - q.rgbBlue};
      sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
  double mse = sum / (3.0 * a.GetWidth() * a.GetHeight());
  return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

// Equal pixels (colours, alpha when either has it).
inline bool SamePixels(const CxImage& a, const CxImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
    return false;
  for (uint32_t y = 0; y < a.GetHeight(); ++y)
    for (uint32_t x = 0; x < a.GetWidth(); ++x) {
      RGBQUAD p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
      if (p.rgbRed != q.rgbRed || p.rgbGreen != q.rgbGreen || p.rgbBlue != q.rgbBlue || p.rgbReserved != q.rgbReserved)
        return false;
    }
  return true;
}

}  // namespace ximage_test
