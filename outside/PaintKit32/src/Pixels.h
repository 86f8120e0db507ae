#pragma once
// 32-bit premultiplied pixels in a DIB section, with a cairo surface over the same memory (and, for canvases, a
// memory DC with the DIB selected). GDI, callers holding a lock and the kit all write the same bytes, so the kit
// tells cairo before it uses the surface (BeginUse) and after (EndUse).
#include <cairo.h>
#include <win/gdi.h>

#include <memory>

namespace paintkit {

constexpr int kMaxSide = 16384;
constexpr long long kMaxPixels = 64ll << 20;

bool SizeAllowed(int cx, int cy);

class Pixels {
 public:
  // Null when the size is out of range or memory runs out.
  static std::shared_ptr<Pixels> Make(int cx, int cy, bool withDc);
  ~Pixels();
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  void BeginUse() { cairo_surface_mark_dirty(surface_); }
  void EndUse() { cairo_surface_flush(surface_); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  BYTE* Bits() const { return bits_; }
  HBITMAP Dib() const { return dib_; }
  HDC Dc() const { return dc_; }
  cairo_surface_t* Surface() const { return surface_; }

 private:
  Pixels() = default;
  int width_ = 0, height_ = 0, stride_ = 0;
  BYTE* bits_ = nullptr;
  HBITMAP dib_ = nullptr;
  HDC dc_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace paintkit
