#pragma once
// PNG goldens of canvases: a canvas's pixels against tests/golden/<name>.png, each channel within a tolerance
// (PNG keeps straight alpha, so premultiplied pixels come back within 1 or 2). VOCORA_UPDATE_GOLDENS=1 writes
// the golden from the canvas instead (then look at it before committing).
#include <PaintKit32/PaintKit.h>
#include <cairo.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testing/UiTestEnvironment.h"

namespace golden {

inline std::string Dir() {
  return PAINTKIT_GOLDEN_DIR;
}

// Empty when the canvas matches; else what differs.
inline std::string Compare(HPKCANVAS canvas, const std::string& name, int tolerance = 2) {
  PKLOCKEDBITS bits{};
  HPKBITMAP bitmap = GetCanvasBitmap(canvas);
  if (!LockBitmapBits(bitmap, nullptr, &bits)) {
    DeleteBitmap(bitmap);
    return "cannot lock the canvas";
  }
  cairo_surface_t* mine =
      cairo_image_surface_create_for_data(bits.pBits, CAIRO_FORMAT_ARGB32, bits.nWidth, bits.nHeight, bits.nPitch);
  std::string path = Dir() + "/" + name + ".png";
  std::string result;
  const char* update = getenv("VOCORA_UPDATE_GOLDENS");
  if (update && strcmp(update, "1") == 0) {
    if (cairo_surface_write_to_png(mine, path.c_str()) != CAIRO_STATUS_SUCCESS)
      result = "cannot write " + path;
  } else {
    cairo_surface_t* want = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(want) != CAIRO_STATUS_SUCCESS) {
      result = "cannot read " + path;
    } else if (cairo_image_surface_get_width(want) != bits.nWidth ||
               cairo_image_surface_get_height(want) != bits.nHeight) {
      result = "size differs from " + path;
    } else {
      cairo_surface_flush(want);
      const unsigned char* w = cairo_image_surface_get_data(want);
      int ws = cairo_image_surface_get_stride(want);
      int bad = 0;
      for (int y = 0; y < bits.nHeight && bad < 5; ++y)
        for (int x = 0; x < bits.nWidth && bad < 5; ++x)
          for (int c = 0; c < 4; ++c) {
            int a = bits.pBits[y * bits.nPitch + x * 4 + c], b = w[y * ws + x * 4 + c];
            if (abs(a - b) > tolerance) {
              result += "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                        std::to_string(a) + " vs golden " + std::to_string(b) + "; ";
              ++bad;
              break;
            }
          }
    }
    cairo_surface_destroy(want);
  }
  cairo_surface_destroy(mine);
  UnlockBitmapBits(bitmap);
  DeleteBitmap(bitmap);
  return result;
}

}  // namespace golden
