/*
 * Holds the process-wide handle tables and turns the kit's objects into cairo contexts and source
 * surfaces. A draw gets its source from PixelsSource or TextureSource, opens a context on the
 * target canvas, paints, and hands that context to CloseContext, which flushes cairo's writes.
 */
#include "Objects.h"

#include "Source.h"

namespace paintkit {

HandleTable<Canvas>& Canvases() {
  static auto* t = new HandleTable<Canvas>(2);
  return *t;
}
HandleTable<Texture>& Textures() {
  static auto* t = new HandleTable<Texture>(1);
  return *t;
}
HandleTable<Bitmap>& Bitmaps() {
  static auto* t = new HandleTable<Bitmap>(3);
  return *t;
}

cairo_t* OpenContext(Canvas& canvas) {
  Pixels& p = *canvas.pixels;
  p.BeginUse();
  cairo_t* cr = cairo_create(p.Surface());
  POINT vp{0, 0};
  GetViewportOrgEx(p.Dc(), &vp);
  RECT clip{0, 0, 0, 0};
  GetClipBox(p.Dc(), &clip);
  // GetClipBox answers in logical coordinates, so the translation has to come before the clip
  // rectangle. With a viewport origin of (-100, -40), logical (100, 40) lands on pixel (0, 0).
  cairo_translate(cr, vp.x, vp.y);
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  return cr;
}

void CloseContext(Canvas& canvas, cairo_t* cr) {
  cairo_destroy(cr);
  canvas.pixels->EndUse();
}

cairo_surface_t* PixelsSource(Pixels& pixels, DWORD filter) {
  pixels.BeginUse();
  if (filter == PK_FILTER_ALPHA)
    return cairo_surface_reference(pixels.Surface());  // premultiplied already: drawn as it is
  return ConvertSource(pixels.Bits(), pixels.Width(), pixels.Height(), pixels.Stride(), Layout::kPremultiplied32,
                       filter);
}

cairo_surface_t* TextureSource(Texture& texture) {
  if (!texture.drawn) {
    texture.drawn = ConvertSource(texture.bits.data(), texture.width, texture.height, texture.pitch,
                                  texture.bitCount == 24 ? Layout::kBgr24 : Layout::kStraight32, texture.filter);
    if (!texture.drawn)
      return nullptr;
  }
  // The cache keeps its own reference, so the caller's destroy does not end it.
  return cairo_surface_reference(texture.drawn);
}

}  // namespace paintkit
