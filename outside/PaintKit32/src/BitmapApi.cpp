// Bitmaps: system bitmaps of their own and bitmaps over canvases; locked and drawn.
#include <PaintKit32/PaintKit.h>

#include <algorithm>

#include "Objects.h"
#include "Painter.h"
#include "Source.h"

using namespace paintkit;

HPKBITMAP CreateSystemBitmap(int cx, int cy) {
  auto pixels = Pixels::Make(cx, cy, false);
  if (!pixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto b = std::make_shared<paintkit::Bitmap>();
  b->pixels = std::move(pixels);
  return Bitmaps().Add(std::move(b));
}

BOOL DeleteBitmap(HPKBITMAP bitmap) {
  return Bitmaps().Remove(bitmap) ? TRUE : FALSE;
}

BOOL GetBitmapSize(HPKBITMAP bitmap, SIZE* size) {
  auto b = Bitmaps().Find(bitmap);
  if (!b || !size)
    return FALSE;
  *size = SIZE{b->pixels->Width(), b->pixels->Height()};
  return TRUE;
}

// Changes this bitmap only: one made by GetCanvasBitmap shares the canvas's pixels but has a
// filter of its own.
BOOL SetBitmapFilter(HPKBITMAP bitmap, DWORD filter) {
  auto b = Bitmaps().Find(bitmap);
  if (!b || !FilterAllowed(filter))
    return FALSE;
  b->filter = filter;
  return TRUE;
}

BOOL LockBitmapBits(HPKBITMAP bitmap, const RECT* rect, PKLOCKEDBITS* bits) {
  auto b = Bitmaps().Find(bitmap);
  if (!b || !bits || b->locked)
    return FALSE;
  Pixels& p = *b->pixels;
  // Cuts the request to the bitmap. For 100 x 50 pixels, (-10, 20, 30, 80) becomes (0, 20, 30,
  // 50): pBits points at the start of row 20, the size is 30 x 30, and nPitch is still the full
  // row length.
  RECT r{0, 0, p.Width(), p.Height()};
  if (rect)
    r = RECT{std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0), std::min<LONG>(rect->right, p.Width()),
             std::min<LONG>(rect->bottom, p.Height())};
  // Refused before the locked flag is set, so a failed lock needs no unlock.
  if (r.right <= r.left || r.bottom <= r.top)
    return FALSE;
  p.EndUse();  // what cairo drew is in memory before the caller reads it
  b->locked = true;
  *bits = PKLOCKEDBITS{p.Bits() + static_cast<size_t>(r.top) * p.Stride() + r.left * 4, r.right - r.left,
                       r.bottom - r.top, p.Stride(), 32};
  return TRUE;
}

BOOL UnlockBitmapBits(HPKBITMAP bitmap) {
  auto b = Bitmaps().Find(bitmap);
  if (!b || !b->locked)
    return FALSE;
  b->locked = false;
  // The counterpart of EndUse at locking: the caller's direct writes are over and drawing may go
  // on with the new pixels.
  b->pixels->BeginUse();
  return TRUE;
}

HBITMAP GetBitmapHandle(HPKBITMAP bitmap) {
  auto b = Bitmaps().Find(bitmap);
  return b ? b->pixels->Dib() : nullptr;
}

BOOL DrawBitmap(HPKCANVAS canvas, const RECT* rect, HPKBITMAP bitmap, int mode) {
  auto c = Canvases().Find(canvas);
  auto b = Bitmaps().Find(bitmap);
  // Compares the pixel objects, not the handles: a bitmap from GetCanvasBitmap drawn onto its own
  // canvas would read and write the same memory.
  if (!c || !b || !rect || c->pixels == b->pixels)
    return FALSE;
  cairo_surface_t* surface = PixelsSource(*b->pixels, b->filter);
  if (!surface)
    return FALSE;
  cairo_t* cr = OpenContext(*c);
  RECT whole{0, 0, b->pixels->Width(), b->pixels->Height()};
  // The result is kept until the context and surface are released, so a failed draw cleans up too.
  bool ok = PaintSurface(cr, surface, whole, *rect, mode, 255, nullptr);
  CloseContext(*c, cr);
  cairo_surface_destroy(surface);
  return ok ? TRUE : FALSE;
}
