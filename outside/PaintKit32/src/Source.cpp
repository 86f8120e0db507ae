/*
 * Converts stored pixels into a new premultiplied ARGB32 surface. The filter's top byte picks the
 * treatment and its low 24 bits hold the colour key, so callers check a filter with FilterAllowed
 * before storing it.
 */
#include "Source.h"

#include <string.h>

#include <cstdint>

#include <PaintKit32/PaintKit.h>

namespace paintkit {
namespace {

inline uint8_t Premultiply(uint8_t c, uint8_t a) {
  // Adding 127 rounds to nearest: 3 at alpha 128 gives 511 / 255 = 2, where plain division would
  // give 1.
  return static_cast<uint8_t>((c * a + 127) / 255);
}

}  // namespace

bool FilterAllowed(DWORD filter) {
  DWORD mode = filter >> 24;
  // Opaque and alpha filters must match exactly, while a colour key may carry any low 24 bits.
  return filter == PK_FILTER_OPAQUE || filter == PK_FILTER_ALPHA || mode == (PK_FILTER_COLORKEY >> 24);
}

cairo_surface_t* ConvertSource(const BYTE* bits, int width, int height, int stride, Layout layout, DWORD filter) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  // Cairo needs a flush before its memory is written directly and mark_dirty afterwards.
  cairo_surface_flush(out);
  BYTE* dst = cairo_image_surface_get_data(out);
  const int dstStride = cairo_image_surface_get_stride(out);
  const DWORD mode = filter >> 24;
  const uint32_t key = filter & 0x00FFFFFFu;
  const int bpp = layout == Layout::kBgr24 ? 3 : 4;
  for (int y = 0; y < height; ++y) {
    const BYTE* s = bits + static_cast<size_t>(y) * stride;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    for (int x = 0; x < width; ++x, s += bpp) {
      uint8_t b = s[0], g = s[1], r = s[2];
      uint8_t a = bpp == 4 ? s[3] : 255;
      uint32_t rgb = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
      uint32_t px;
      // The key is compared with the stored colour and alpha is ignored, so 0x80FF0000 matches key
      // 0xFF0000.
      if (mode == 1) {
        if (layout == Layout::kStraight32)
          px = (uint32_t(a) << 24) | (uint32_t(Premultiply(r, a)) << 16) | (uint32_t(Premultiply(g, a)) << 8) |
               Premultiply(b, a);
        else
          px = (uint32_t(a) << 24) | rgb;
      } else if (mode == 2 && rgb == key) {
        px = 0;
      } else {
        px = 0xFF000000u | rgb;  // opaque: the stored colour
      }
      d[x] = px;
    }
  }
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace paintkit
