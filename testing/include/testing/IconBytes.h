/*
 * Builds a complete .ico image as a byte vector. IcoFile lays out the header and one 16-byte
 * directory entry per Part, then appends each image and records where it landed. An image is
 * either the Part's own PNG bytes or a bitmap drawn by BmpEntry, and numbers are written
 * little-endian through Put16 and Put32, which need the vector to be sized beforehand.
 */
#pragma once
// Icon files built in memory for the icon tests: BMP entries of a given bit count (pixel (0,0) red, the rest
// green, the top-right pixel masked out; 32-bit entries red at alpha 128) and PNG entries.
#include <win/types.h>

#include <cstdint>
#include <vector>

namespace icontest {

struct Part {
  // For a PNG entry these fill only the directory and are not checked against the image.
  int width, height, bits;
  std::vector<BYTE> png;  // set: a PNG entry
};

inline void Put16(std::vector<BYTE>& v, size_t at, uint32_t x) {
  v[at] = BYTE(x);
  v[at + 1] = BYTE(x >> 8);
}
inline void Put32(std::vector<BYTE>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i)
    v[at + i] = BYTE(x >> (8 * i));
}

inline std::vector<BYTE> BmpEntry(int w, int h, int bits) {
  const size_t palette = bits <= 8 ? (size_t(1) << bits) : 0;
  // Rows are padded to 4 bytes: 17 pixels at 4 bits are 68 bits, hence 12 bytes, and their mask
  // row takes 4.
  const size_t xorStride = ((size_t(w) * bits + 31) / 32) * 4, andStride = ((size_t(w) + 31) / 32) * 4;
  std::vector<BYTE> v(40 + palette * 4 + xorStride * h + andStride * h, 0);
  Put32(v, 0, 40);
  Put32(v, 4, uint32_t(w));
  // The height is doubled because it covers the colour rows and the mask rows.
  Put32(v, 8, uint32_t(2 * h));
  Put16(v, 12, 1);
  Put16(v, 14, uint32_t(bits));
  if (palette) {
    Put32(v, 40, 0x00FF0000);  // index 0: red
    if (palette > 1)
      Put32(v, 44, 0x0000FF00);  // index 1: green
  }
  const size_t xorAt = 40 + palette * 4, andAt = xorAt + xorStride * h;
  for (int y = 0; y < h; ++y) {
    // Rows are stored bottom-up, so y = 0 is the last one.
    size_t row = xorAt + xorStride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      bool red = x == 0 && y == 0;
      if (bits == 32)
        Put32(v, row + x * 4, red ? 0x80FF0000u : 0x8000FF00u);
      else if (bits == 24) {
        v[row + x * 3] = 0;
        v[row + x * 3 + 1] = red ? 0 : 0xFF;
        v[row + x * 3 + 2] = red ? 0xFF : 0;
      } else {
        int index = red ? 0 : 1;
        if (bits == 8)
          v[row + x] = BYTE(index);
        else if (bits == 4)
          v[row + x / 2] |= BYTE(index << ((x % 2) ? 0 : 4));
        else
          v[row + x / 8] |= BYTE(index << (7 - x % 8));
      }
    }
    if (y == 0)
      v[andAt + andStride * (h - 1) + (w - 1) / 8] |= BYTE(1 << (7 - (w - 1) % 8));
  }
  return v;
}

inline std::vector<BYTE> IcoFile(const std::vector<Part>& parts) {
  std::vector<BYTE> out(6 + 16 * parts.size(), 0);
  Put16(out, 2, 1);
  Put16(out, 4, uint32_t(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    std::vector<BYTE> data = p.png.empty() ? BmpEntry(p.width, p.height, p.bits) : p.png;
    size_t e = 6 + 16 * i;
    // One byte cannot hold 256, which the format writes as 0.
    out[e] = BYTE(p.width == 256 ? 0 : p.width);
    out[e + 1] = BYTE(p.height == 256 ? 0 : p.height);
    Put16(out, e + 4, 1);
    Put16(out, e + 6, uint32_t(p.bits));
    Put32(out, e + 8, uint32_t(data.size()));
    // The size before the append is this image's offset: 22 for the first of one part, 38 for the
    // first of two.
    Put32(out, e + 12, uint32_t(out.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace icontest
