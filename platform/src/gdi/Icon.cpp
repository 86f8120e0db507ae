// Icon files: the ICO container with BMP entries (1, 4, 8, 24, 32 bits and their AND mask) or PNG entries.
// Every count, offset and size is checked against the file before anything is allocated.
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "gdi/GdiObjects.h"
#include "kernel/Utf8.h"

namespace win::gdi {
namespace {

// Largest side accepted, in pixels. It also bounds memory: 256 x 256 colours of 4 bytes take 256
// KiB.
constexpr int kMaxSide = 256;

uint16_t U16(const BYTE* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; a top byte of 0x80 or more would not fit a signed int.
// Reading bytewise also works at unaligned offsets.
uint32_t U32(const BYTE* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// What the directory says about one picture. It serves to choose among entries; the decoders take
// the real dimensions from the picture data.
struct Entry {
  int width, height, bits;
  uint32_t size, offset;
};

// Fills the icon with straight alpha colours, undoing cairo's premultiplied form, and derives the
// mask from the alpha. The decoded surface is released on every way out.
bool FromPng(const BYTE* p, size_t n, IconObj* icon) {
  cairo_surface_t* s = DecodePngBytes(p, n);
  if (!s)
    return false;
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    cairo_surface_destroy(s);
    return false;
  }
  icon->width = w;
  icon->height = h;
  icon->bits = 32;
  icon->color.resize(size_t(w) * h);
  icon->mask.assign(size_t(w) * h, 0);
  cairo_surface_flush(s);
  const BYTE* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t v = row[x], a = v >> 24;
      // Divides the alpha out again, rounded: c = 64 with a = 128 gives (16320 + 64) / 128 = 128.
      // Alpha 0 would divide by zero and yields 0; the minimum stops a channel above its alpha
      // from spilling into the next one.
      auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
      icon->color[size_t(y) * w + x] = (a << 24) | (un((v >> 16) & 0xFF) << 16) | (un((v >> 8) & 0xFF) << 8) | un(v & 0xFF);
      // Partly transparent pixels count as visible in the mask; their alpha carries the rest.
      icon->mask[size_t(y) * w + x] = a == 0;
    }
  }
  cairo_surface_destroy(s);
  return true;
}

// Reads a bitmap without its file header: info header, palette, colour rows, then one-bit mask
// rows. The stored height covers both pictures, so a 32 x 32 icon says 64.
bool FromBmp(const BYTE* p, size_t n, IconObj* icon) {
  // The length is tested first, since U32 needs its four bytes. Headers longer than 40 bytes are
  // accepted and the excess skipped.
  if (n < 40 || U32(p) < 40 || U32(p) > n)
    return false;
  const uint32_t header = U32(p);
  const int32_t w = int32_t(U32(p + 4)), h2 = int32_t(U32(p + 8));
  const int bits = U16(p + 14);
  const uint32_t compression = U32(p + 16), used = U32(p + 32);
  // Also turns away top-down bitmaps, whose height is negative, and odd heights, which cannot be
  // halved.
  if (compression != 0 || w < 1 || w > kMaxSide || h2 < 2 || h2 > 2 * kMaxSide || h2 % 2 != 0)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return false;
  const int h = h2 / 2;
  // A count of 0 means a full palette: 16 colours at 4 bits. More than full is refused below,
  // fewer is allowed.
  size_t paletteCount = bits <= 8 ? (used ? used : (1u << bits)) : 0;
  if (paletteCount > (1u << (bits <= 8 ? bits : 0)) && bits <= 8)
    return false;
  // Rows are padded to 4 bytes: 33 pixels take 100 bytes at 24 bits and 8 bytes in the mask.
  const size_t xorStride = ((size_t(w) * bits + 31) / 32) * 4, andStride = ((size_t(w) + 31) / 32) * 4;
  const size_t need = header + paletteCount * 4 + xorStride * h + andStride * h;
  if (need > n)
    return false;
  const BYTE* palette = p + header;
  const BYTE* xorBits = palette + paletteCount * 4;
  const BYTE* andBits = xorBits + xorStride * h;
  icon->width = w;
  icon->height = h;
  icon->bits = bits;
  icon->color.assign(size_t(w) * h, 0);
  icon->mask.assign(size_t(w) * h, 0);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    const BYTE* row = xorBits + xorStride * (h - 1 - y);  // rows are stored bottom-up
    const BYTE* mrow = andBits + andStride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t c = 0;
      if (bits == 32) {
        c = U32(row + x * 4);
        anyAlpha |= (c >> 24) != 0;
      } else if (bits == 24) {
        c = uint32_t(row[x * 3]) | (uint32_t(row[x * 3 + 1]) << 8) | (uint32_t(row[x * 3 + 2]) << 16);
      } else {
        // The leftmost pixel sits in the highest bits: at 4 bits a byte 0xA3 holds index 10, then
        // 3.
        size_t index = bits == 8 ? row[x] : bits == 4 ? ((row[x / 2] >> ((x % 2) ? 0 : 4)) & 0xF)
                                                       : ((row[x / 8] >> (7 - x % 8)) & 1);
        // An index past a short palette stays black instead of reading into the pixel rows. The
        // fourth palette byte is no alpha and is cleared.
        if (index < paletteCount)
          c = U32(palette + index * 4) & 0x00FFFFFFu;
      }
      bool transparent = (mrow[x / 8] >> (7 - x % 8)) & 1;
      icon->mask[size_t(y) * w + x] = transparent;
      icon->color[size_t(y) * w + x] = c;
    }
  }
  // Without alpha of its own an icon is opaque where its mask is clear.
  if (!anyAlpha) {
    // When some pixel does have alpha, this is skipped and the stored colours stay, even under the
    // mask.
    for (size_t i = 0; i < icon->color.size(); ++i)
      icon->color[i] = icon->mask[i] ? 0 : (icon->color[i] | 0xFF000000u);
  }
  return true;
}

// Copies row by row because the surface's stride may exceed w * 4. The bit depth is only recorded;
// the pixels remain 32-bit.
std::shared_ptr<BitmapObj> ToBitmap(int w, int h, const uint32_t* px, WORD bits) {
  auto b = std::make_shared<BitmapObj>();
  b->surface = NewSurface(w, h);
  b->dib = true;
  b->bitsPixel = bits;
  cairo_surface_flush(b->surface);
  BYTE* data = cairo_image_surface_get_data(b->surface);
  int stride = cairo_image_surface_get_stride(b->surface);
  for (int y = 0; y < h; ++y)
    memcpy(data + size_t(y) * stride, px + size_t(y) * w, size_t(w) * 4);
  cairo_surface_mark_dirty(b->surface);
  return b;
}

}  // namespace
}  // namespace win::gdi

using namespace win::gdi;

HICON win::CreateIconFromFileBytes(const BYTE* bytes, size_t size, int cx, int cy) {
  // Six header bytes: a zero word, type 1 for icons, then the number of entries.
  if (!bytes || size < 6 || U16(bytes) != 0 || U16(bytes + 2) != 1) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const size_t count = U16(bytes + 4);
  if (count == 0 || 6 + count * 16 > size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (cx <= 0)
    cx = 32;
  if (cy <= 0)
    cy = 32;
  int best = -1;
  long bestDistance = 0;
  Entry chosen{};
  for (size_t i = 0; i < count; ++i) {
    const BYTE* e = bytes + 6 + i * 16;
    // A side is stored in one byte, where 0 stands for 256.
    Entry entry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, U16(e + 6), U32(e + 8), U32(e + 12)};
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (entry.size == 0 || entry.offset > size || entry.size > size - entry.offset)
      continue;  // an entry outside the file is never taken
    // Asked for 32 x 32, a 16 x 16 and a 48 x 48 entry are both 32 away. Then more bits win, and
    // after that the earlier entry.
    long distance = std::labs(long(entry.width) - cx) + std::labs(long(entry.height) - cy);
    if (best < 0 || distance < bestDistance || (distance == bestDistance && entry.bits > chosen.bits)) {
      best = int(i);
      bestDistance = distance;
      chosen = entry;
    }
  }
  if (best < 0) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const BYTE* data = bytes + chosen.offset;
  auto icon = std::make_shared<IconObj>();
  // The PNG signature decides the decoder, not the directory. If the chosen picture fails, no
  // other entry is tried.
  bool ok = chosen.size >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0 ? FromPng(data, chosen.size, icon.get())
                                                                        : FromBmp(data, chosen.size, icon.get());
  if (!ok) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return static_cast<HICON>(Register(icon));
}

HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type != IMAGE_ICON || !(fuLoad & LR_LOADFROMFILE) || !name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (fuLoad & LR_DEFAULTSIZE) {
    if (cx == 0)
      cx = 32;
    if (cy == 0)
      cy = 32;
  }
  FILE* f = fopen(win::detail::WideToUtf8(name).c_str(), "rb");
  if (!f) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::vector<BYTE> bytes;
  BYTE buf[65536];
  size_t n;
  // An icon file holds at most 65535 entries of 256 x 256: anything much larger is no icon.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (64u << 20))
    bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  // An empty file arrives with size 0 and is refused there as invalid data.
  return win::CreateIconFromFileBytes(bytes.data(), bytes.size(), cx, cy);
}

// Makes two new bitmaps with handles of their own on each call; the caller has to delete both. The
// hotspot is the centre, 16, 16 for a 32 x 32 icon.
BOOL GetIconInfo(HICON hIcon, PICONINFO info) {
  auto icon = LookupAs<IconObj>(hIcon, Kind::Icon);
  if (!icon || !info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<uint32_t> mask(icon->mask.size());
  // White marks transparent pixels and black visible ones.
  for (size_t i = 0; i < mask.size(); ++i)
    mask[i] = icon->mask[i] ? 0xFFFFFFFFu : 0xFF000000u;
  info->fIcon = TRUE;
  info->xHotspot = DWORD(icon->width / 2);
  info->yHotspot = DWORD(icon->height / 2);
  info->hbmColor = static_cast<HBITMAP>(Register(ToBitmap(icon->width, icon->height, icon->color.data(), WORD(icon->bits))));
  info->hbmMask = static_cast<HBITMAP>(Register(ToBitmap(icon->width, icon->height, mask.data(), 1)));
  return TRUE;
}

BOOL DestroyIcon(HICON hIcon) {
  // The kind is checked first so that a handle to another sort of object is not unregistered here.
  if (!LookupAs<IconObj>(hIcon, Kind::Icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Unregister(hIcon) ? TRUE : FALSE;
}
