#pragma once
// Animated-head files for the tests: a border of its own colour per frame around a transparent middle.
#include <xImage/xiofile.h>
#include <xImage/ximage.h>

#include <string>
#include <vector>

namespace custom_head_test {

// Writes a GIF of `frames` frames (size x size, border pixels wide) with delays 7, 8, 9, ... to `path`.
inline bool WriteAnimation(const std::string& path, uint32_t size, uint32_t border, int frames, BYTE shade) {
  std::vector<CxImage> list;
  for (int f = 0; f < frames; ++f) {
    CxImage img(size, size, 8);
    RGBQUAD pal[256] = {};
    pal[1] = RGBQUAD{static_cast<BYTE>(40 * f), static_cast<BYTE>(shade), static_cast<BYTE>(255 - 30 * f), 0};
    img.SetPalette(pal, 256);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        bool edge = x < border || y < border || x >= size - border || y >= size - border;
        img.SetPixelIndex(x, y, edge ? 1 : 0);
      }
    img.SetTransIndex(0);
    img.SetFrameDelay(7 + f);
    img.SetDisposalMethod(2);
    list.push_back(img);
  }
  std::vector<CxImage*> ptrs;
  for (CxImage& i : list)
    ptrs.push_back(&i);
  list[0].SetLoops(0);
  CxIOFile file;
  return file.Open(path.c_str(), "wb") && list[0].Encode(&file, ptrs.data(), frames) && file.Close();
}

}  // namespace custom_head_test
