#pragma once
// Draws a source surface into a rectangle of a canvas context in one of the kit's modes.
#include <cairo.h>
#include <win/types.h>

namespace paintkit {

// `source`: the part of `surface` to draw; `grid`: nine-grid margins (null: none). False for an unknown mode.
bool PaintSurface(cairo_t* cr,
                  cairo_surface_t* surface,
                  const RECT& source,
                  const RECT& target,
                  int mode,
                  BYTE alpha,
                  const RECT* grid);

}  // namespace paintkit
