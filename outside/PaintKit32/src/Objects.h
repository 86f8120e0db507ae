#pragma once
// The kit's objects behind their handles.
#include <PaintKit32/PaintKit.h>
#include <cairo.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HandleTable.h"
#include "Pixels.h"

namespace paintkit {

struct Canvas {
  std::shared_ptr<Pixels> pixels;  // with a DC
  HWND owner = nullptr;
  DWORD filter = PK_FILTER_OPAQUE;
};

struct Texture {
  int width = 0, height = 0, bitCount = 0, pitch = 0;
  std::vector<BYTE> bits;  // packed top-down rows
  DWORD filter = PK_FILTER_OPAQUE;
  std::optional<RECT> grid;
  bool locked = false;
  cairo_surface_t* drawn = nullptr;  // the bits as a source under the filter; null when out of date
  ~Texture() {
    if (drawn)
      cairo_surface_destroy(drawn);
  }
};

struct Bitmap {
  std::shared_ptr<Pixels> pixels;  // its own DIB, or its canvas's
  DWORD filter = PK_FILTER_OPAQUE;
  bool locked = false;
};

HandleTable<Canvas>& Canvases();
HandleTable<Texture>& Textures();
HandleTable<Bitmap>& Bitmaps();

// A context on the canvas in its logical coordinates and clip (PaintKit32/PaintKit.h); CloseContext ends it.
cairo_t* OpenContext(Canvas& canvas);
void CloseContext(Canvas& canvas, cairo_t* cr);

// The source surface of premultiplied pixels under `filter` (a new reference the caller destroys); reads the
// pixels as they are now.
cairo_surface_t* PixelsSource(Pixels& pixels, DWORD filter);
// The texture's source surface (a new reference), converted again when its bits or filter changed.
cairo_surface_t* TextureSource(Texture& texture);

}  // namespace paintkit
