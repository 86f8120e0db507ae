#pragma once
// What a texture, bitmap or canvas looks like as the source of a draw: a premultiplied ARGB32 surface with the
// object's filter applied (PaintKit32/PaintKit.h, Filters).
#include <cairo.h>
#include <win/types.h>

namespace paintkit {

enum class Layout {
  kPremultiplied32,  // canvases and bitmaps
  kStraight32,       // 32-bit textures
  kBgr24,            // 24-bit textures
};

bool FilterAllowed(DWORD filter);

// A new surface (the caller destroys it) from packed or strided pixels; null when out of memory.
cairo_surface_t* ConvertSource(const BYTE* bits, int width, int height, int stride, Layout layout, DWORD filter);

}  // namespace paintkit
