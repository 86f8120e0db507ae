// BMP: Windows bitmaps of 1, 4, 8, 24 and 32 bits, uncompressed (32 bits also with bit fields), bottom-up or
// top-down. Written as 14 + 40 byte headers, the palette and bottom-up rows, as the pixels are held.
#include <string.h>

#include "Codecs.h"

namespace {

uint32_t U16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
// The top byte is widened to unsigned before its shift, since a value of 128 or more would
// otherwise reach the sign bit of an int.
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The shift and width of a bit-field mask.
void MaskShape(uint32_t mask, int& shift, int& bits) {
  shift = 0;
  bits = 0;
  if (!mask)
    return;
  // Ends because a zero mask has already returned. 0x07E0 gives a shift of 5 and a width of 6.
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
}
// Brings a field to 8 bits: a wider one loses its low bits, a narrower one is stretched so that
// its maximum becomes 255. A 5-bit 16 gives 16 * 255 / 31 = 131.
uint8_t Field(uint32_t v, uint32_t mask, int shift, int bits) {
  if (!bits)
    return 0;
  uint32_t f = (v & mask) >> shift;
  if (bits >= 8)
    return static_cast<uint8_t>(f >> (bits - 8));
  return static_cast<uint8_t>(f * 255 / ((1u << bits) - 1));
}

}  // namespace

// Checks the headers, palette and pixel range against the block's size before the picture is
// created, so the copying loops need no bounds tests on the source. The checks that fail go
// through Fail, which also empties the picture.
bool CxImageCodecs::DecodeBmp(CxImage& image, const uint8_t* d, size_t n) {
  if (n < 14 + 12 || d[0] != 'B' || d[1] != 'M')
    return Fail(image, "not a BMP file"), false;
  uint32_t offBits = U32(d + 10), headerSize = U32(d + 14);
  // The first test guarantees at least 26 bytes, so n - 14 cannot wrap.
  if (headerSize < 12 || headerSize > n - 14)
    return Fail(image, "BMP header cut short"), false;
  const uint8_t* h = d + 14;
  long width, height;
  uint32_t bpp, compression = 0, colorsUsed = 0;
  if (headerSize == 12) {  // OS/2 core header
    width = static_cast<int16_t>(U16(h + 4));
    height = static_cast<int16_t>(U16(h + 6));
    bpp = U16(h + 10);
  } else {
    if (headerSize < 40)
      return Fail(image, "BMP header cut short"), false;
    width = static_cast<int32_t>(U32(h + 4));
    height = static_cast<int32_t>(U32(h + 8));
    bpp = U16(h + 14);
    compression = U32(h + 16);
    colorsUsed = U32(h + 32);
  }
  bool topDown = height < 0;
  if (topDown)
    height = -height;
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > CXIMAGE_MAX_PIXELS)
    return Fail(image, "BMP size out of range"), false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return Fail(image, "BMP depth not supported"), false;
  // BI_RGB, or BI_BITFIELDS (3) for 32 bits; run-length files are not read.
  if (!(compression == 0 || (compression == 3 && bpp == 32)))
    return Fail(image, "BMP compression not supported"), false;
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  if (compression == 3) {
    // The masks are at offset 54 either way: behind a 40-byte header, or inside one of 52 bytes or
    // more, whose length has already been checked.
    size_t at = 14 + 40;
    if (headerSize < 52 && n < at + 12)
      return Fail(image, "BMP bit fields cut short"), false;
    for (int i = 0; i < 3; ++i)
      masks[i] = U32(d + at + 4 * i);
  }
  // Palette: after the header (and the bit fields of a 40-byte header), 3-byte entries for the core header.
  uint32_t entrySize = headerSize == 12 ? 3 : 4;
  uint32_t colors = 0;
  if (bpp <= 8) {
    uint32_t max = 1u << bpp;
    // A count of zero stands for the full palette of the depth.
    colors = colorsUsed ? colorsUsed : max;
    if (colors > max)
      return Fail(image, "BMP palette too large"), false;
  }
  size_t paletteAt = 14 + static_cast<size_t>(headerSize) + (compression == 3 && headerSize == 40 ? 12 : 0);
  if (paletteAt + static_cast<size_t>(colors) * entrySize > n)
    return Fail(image, "BMP palette cut short"), false;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, stored in 16 bytes. The 64-bit
  // type keeps the products from overflowing.
  uint64_t rowBytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  // offBits is compared with n before the subtraction, which would otherwise wrap to a huge size.
  if (offBits < paletteAt || offBits > n || rowBytes * static_cast<uint64_t>(height) > n - offBits)
    return Fail(image, "BMP pixel data cut short"), false;

  // The fourth byte of a 32-bit pixel is not kept as alpha; the picture gets three channels.
  uint32_t outBpp = bpp == 32 ? 24 : bpp;
  if (!image.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), outBpp, CXIMAGE_FORMAT_BMP))
    return false;
  if (bpp <= 8) {
    // Entries that the file does not supply stay black, so the palette always has the full size of
    // the depth.
    std::vector<RGBQUAD> pal(1u << bpp, RGBQUAD{0, 0, 0, 0});
    for (uint32_t i = 0; i < colors; ++i) {
      const uint8_t* e = d + paletteAt + static_cast<size_t>(i) * entrySize;
      pal[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
    image.SetPalette(pal.data(), static_cast<uint32_t>(pal.size()));
  }
  int shift[3], bits[3];
  for (int i = 0; i < 3; ++i)
    MaskShape(masks[i], shift[i], bits[i]);
  for (long y = 0; y < height; ++y) {
    const uint8_t* src = d + offBits + static_cast<size_t>(rowBytes) * static_cast<size_t>(y);
    // The picture holds its bottom row first. In a top-down file of 3 rows, file row 0 therefore
    // goes to row 2.
    uint8_t* dst = image.GetBits(static_cast<uint32_t>(topDown ? height - 1 - y : y));
    if (bpp != 32) {
      // Relies on the picture's row length being no more than rowBytes, as both are the padded
      // width.
      memcpy(dst, src, image.GetEffWidth());
      if (bpp <= 8) {
        // Indexes past a short palette would read colours that are not there.
        for (long x = 0; x < width; ++x)
          if (image.GetPixelIndex(x, topDown ? height - 1 - y : y) >= colors)
            image.SetPixelIndex(x, topDown ? height - 1 - y : y, 0);
      }
      continue;
    }
    for (long x = 0; x < width; ++x) {
      uint32_t v = U32(src + 4 * x);
      // The masks come in the order red, green, blue, while the pixel is stored blue first.
      dst[3 * x + 0] = Field(v, masks[2], shift[2], bits[2]);
      dst[3 * x + 1] = Field(v, masks[1], shift[1], bits[1]);
      dst[3 * x + 2] = Field(v, masks[0], shift[0], bits[0]);
    }
  }
  return true;
}

// The pixel offset includes the palette: 54 + 256 * 4 = 1078 for 256 colours, 54 for a 24-bit
// picture. No alpha is written.
bool CxImageCodecs::EncodeBmp(CxImage& image, CxFile* file) {
  uint32_t colors = image.GetBpp() <= 8 ? image.GetNumColors() : 0;
  uint32_t offBits = 14 + 40 + colors * 4;
  uint32_t imageSize = image.GetSize();
  uint8_t head[54] = {};
  head[0] = 'B';
  head[1] = 'M';
  Put32(head + 2, offBits + imageSize);
  Put32(head + 10, offBits);
  Put32(head + 14, 40);
  Put32(head + 18, image.GetWidth());
  // A positive height declares bottom-up rows, which lets the held pixels go out in one block.
  Put32(head + 22, image.GetHeight());
  Put16(head + 26, 1);
  Put16(head + 28, image.GetBpp());
  Put32(head + 34, imageSize);
  Put32(head + 38, 3780);  // 96 dpi
  Put32(head + 42, 3780);
  Put32(head + 46, colors);
  if (file->Write(head, 1, sizeof head) != sizeof head)
    return image.SetError("write failed"), false;
  if (colors) {
    std::vector<uint8_t> pal(colors * 4);
    for (uint32_t i = 0; i < colors; ++i) {
      RGBQUAD c = image.GetPaletteColor(static_cast<uint8_t>(i));
      pal[4 * i] = c.rgbBlue;
      pal[4 * i + 1] = c.rgbGreen;
      pal[4 * i + 2] = c.rgbRed;
      pal[4 * i + 3] = 0;
    }
    if (file->Write(pal.data(), 1, pal.size()) != pal.size())
      return image.SetError("write failed"), false;
  }
  if (file->Write(image.GetBits(), 1, imageSize) != imageSize)
    return image.SetError("write failed"), false;
  return true;
}
