/*
 * Creates a DIB section and wraps its memory in a cairo surface. Make fills the object step by
 * step, so on an early return the destructor frees whatever exists by then.
 */
#include "Pixels.h"

namespace paintkit {

bool SizeAllowed(int cx, int cy) {
  // The product is taken in 64 bits; 10000 x 10000 passes both side limits but exceeds 67108864
  // pixels.
  return cx >= 1 && cy >= 1 && cx <= kMaxSide && cy <= kMaxSide && static_cast<long long>(cx) * cy <= kMaxPixels;
}

std::shared_ptr<Pixels> Pixels::Make(int cx, int cy, bool withDc) {
  if (!SizeAllowed(cx, cy))
    return nullptr;
  std::shared_ptr<Pixels> p(new Pixels);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = cx;
  // A negative height makes the rows top-down, as cairo expects them.
  bi.bmiHeader.biHeight = -cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  p->dib_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!p->dib_ || !bits)
    return nullptr;
  BITMAP bm{};
  GetObjectW(p->dib_, sizeof(bm), &bm);
  p->width_ = cx;
  p->height_ = cy;
  p->stride_ = bm.bmWidthBytes;
  p->bits_ = static_cast<BYTE*>(bits);
  p->surface_ = cairo_image_surface_create_for_data(p->bits_, CAIRO_FORMAT_ARGB32, cx, cy, p->stride_);
  if (cairo_surface_status(p->surface_) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  if (withDc) {
    p->dc_ = CreateCompatibleDC(nullptr);
    if (!p->dc_)
      return nullptr;
    SelectObject(p->dc_, p->dib_);
  }
  return p;
}

Pixels::~Pixels() {
  // The surface goes before the memory it draws on, and the DC before the bitmap selected into it.
  if (surface_)
    cairo_surface_destroy(surface_);
  if (dc_)
    DeleteDC(dc_);
  if (dib_)
    DeleteObject(dib_);
}

}  // namespace paintkit
