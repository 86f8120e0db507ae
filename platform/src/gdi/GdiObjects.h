#pragma once
// The object table behind GDI handles: every handle maps to a reference-counted object; a DC keeps references
// to what is selected into it.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <win/gdi.h>

#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

namespace win::gdi {

enum class Kind { Bitmap, Font, Brush, Dc, Pen, Icon };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
};

struct BitmapObj : Object {
  BitmapObj() : Object(Kind::Bitmap) {}
  ~BitmapObj() override {
    if (surface)
      cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface = nullptr;  // ARGB32 image surface
  bool dib = false;                    // pixel memory given to the caller
  WORD bitsPixel = 32;                 // what GetObjectW reports (an icon's own bit count)
};

struct IconObj : Object {
  IconObj() : Object(Kind::Icon) {}
  int width = 0, height = 0, bits = 32;
  std::vector<uint32_t> color;  // straight B G R A, top row first
  std::vector<uint8_t> mask;    // 1 = transparent, one byte a pixel
};

struct FontObj : Object {
  FontObj() : Object(Kind::Font) {}
  ~FontObj() override {
    if (desc)
      pango_font_description_free(desc);
  }
  LOGFONTW log{};
  PangoFontDescription* desc = nullptr;
};

struct BrushObj : Object {
  BrushObj() : Object(Kind::Brush) {}
  COLORREF color = 0;
  bool null = false;
};

struct PenObj : Object {
  PenObj() : Object(Kind::Pen) {}
  int style = 0;  // PS_SOLID, PS_DOT or PS_NULL
  int width = 1;
  COLORREF color = 0;
};

struct DcObj : Object {
  DcObj() : Object(Kind::Dc) {}
  std::shared_ptr<BitmapObj> bitmap;
  std::shared_ptr<FontObj> font;
  std::shared_ptr<BrushObj> brush;
  std::shared_ptr<PenObj> pen;  // null: the stock black pen
  POINT position{0, 0};        // MoveToEx / LineTo, logical
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = 0;
  int bkMode = OPAQUE;
  HWND window = nullptr;  // set for a GetDC DC
  // Logical (x, y) is device (x + viewportOrg.x, y + viewportOrg.y). The clip is in device pixels.
  POINT viewportOrg{0, 0};
  bool clipped = false;
  RECT clip{0, 0, 0, 0};
  // A BeginPaint DC of a top-level window: its pixels as they were handed out over the update rectangle, so
  // EndPaint hands the surface only what was drawn.
  struct Saved {
    std::shared_ptr<BitmapObj> bitmap;
    std::shared_ptr<FontObj> font;
    std::shared_ptr<BrushObj> brush;
    COLORREF bkColor, textColor;
    int bkMode;
    POINT viewportOrg;
    bool clipped;
    RECT clip;
  };
  std::vector<Saved> saved;  // SaveDC / RestoreDC
  bool paint = false;
  RECT paintRect{0, 0, 0, 0};
  std::vector<unsigned char> paintBefore;
};

// Registers the object and gives its new handle.
void* Register(std::shared_ptr<Object> obj);
std::shared_ptr<Object> Lookup(const void* handle);
template <class T>
std::shared_ptr<T> LookupAs(const void* handle, Kind kind) {
  auto o = Lookup(handle);
  if (!o || o->kind != kind)
    return nullptr;
  return std::static_pointer_cast<T>(o);
}
// Drops the handle (stock objects stay); the object lives while a DC holds it.
bool Unregister(const void* handle);
// The handle of a registered object (0 when it has none any more).
void* HandleOf(const Object* obj);

// A new ARGB32 surface of at least 1 x 1, cleared.
cairo_surface_t* NewSurface(int width, int height);
// Pango description from a LOGFONTW (height in pixels: negative = character height, positive = cell height).
PangoFontDescription* DescriptionFromLogFont(const LOGFONTW& lf);
// The pango family list for a face the UI names: the face, the free font that stands in for the Windows faces
// we cannot ship ("microsoft yahei", "simsun": fonts-wqy-microhei's "WenQuanYi Micro Hei"), then "Sans".
std::string FamilyList(const std::string& face);
std::string Utf8(const wchar_t* text, int count);
// The PNG decoder of the GDI+ images: a new ARGB32 (premultiplied) surface, or null.
cairo_surface_t* DecodePngBytes(const unsigned char* bytes, size_t size);

}  // namespace win::gdi
