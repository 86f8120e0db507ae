// GDI+ shapes and text (brushes, pens, clipping, strings), layered-window updates and process font files.
#include <fontconfig/fontconfig.h>
#include <string.h>

#include <win/surface.h>
#include <win/window.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "gdi/GdiObjects.h"
#include "kernel/Utf8.h"

namespace Gdiplus {

namespace {

// Graphics and the brushes pass the context around as void*; this casts it back to cairo's type.
cairo_t* Cr(void* cr) {
  return static_cast<cairo_t*>(cr);
}

// Cairo wants channels from 0 to 1 and not premultiplied, so 255 becomes 1.0 and 51 becomes 0.2.
// The context's source is replaced, so drawing methods save the context first.
void SourceColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

}  // namespace

// The format is built on the first call and shared from then on; callers must not delete it.
// DrawString ignores its format argument, so this one and GenericDefault draw alike.
const StringFormat* StringFormat::GenericTypographic() {
  static const StringFormat format;
  return &format;
}

const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat format;
  return &format;
}

void SolidBrush::Apply(void* cr) const {
  SourceColor(Cr(cr), m_color);
}

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& from, const Color& to,
                                         LinearGradientMode mode)
    : m_rect(rect), m_from(from), m_to(to), m_mode(mode) {}

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& from, const Color& to, LinearGradientMode mode)
    : LinearGradientBrush(RectF(static_cast<REAL>(rect.X), static_cast<REAL>(rect.Y), static_cast<REAL>(rect.Width),
                                static_cast<REAL>(rect.Height)),
                          from, to, mode) {}

// Turns the rectangle and mode into a gradient axis from (x0, y0) to (x1, y1). A rectangle at 10,
// 20 of 100 x 50 in backward diagonal mode runs from (110, 20) to (10, 70). The axis is read in
// the coordinates in force when the brush is applied.
void LinearGradientBrush::Apply(void* cr) const {
  double x0 = m_rect.X, y0 = m_rect.Y, x1 = m_rect.X, y1 = m_rect.Y;
  switch (m_mode) {
    case LinearGradientModeHorizontal:
      x1 += m_rect.Width;
      break;
    case LinearGradientModeVertical:
      y1 += m_rect.Height;
      break;
    case LinearGradientModeForwardDiagonal:
      x1 += m_rect.Width;
      y1 += m_rect.Height;
      break;
    case LinearGradientModeBackwardDiagonal:
      x0 += m_rect.Width;
      y1 += m_rect.Height;
      break;
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
  cairo_pattern_add_color_stop_rgba(p, 0, m_from.GetR() / 255.0, m_from.GetG() / 255.0, m_from.GetB() / 255.0,
                                    m_from.GetA() / 255.0);
  cairo_pattern_add_color_stop_rgba(p, 1, m_to.GetR() / 255.0, m_to.GetG() / 255.0, m_to.GetB() / 255.0,
                                    m_to.GetA() / 255.0);
  // A shape may reach past the brush's rectangle: there it takes the nearest end colour.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_set_source(Cr(cr), p);
  // The context holds its own reference by now, so dropping ours does not free the pattern.
  cairo_pattern_destroy(p);
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  // As in the other methods here, a failure is both returned and kept in m_status, while a success
  // returns Ok without clearing an earlier failure.
  if (!m_cr)
    return m_status = InvalidParameter;
  m_smoothing = mode;
  bool off = mode == SmoothingModeNone || mode == SmoothingModeHighSpeed;
  cairo_set_antialias(Cr(m_cr), off ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  return Ok;
}

// The hint is neither stored nor passed on; only the presence of a context decides the result.
Status Graphics::SetTextRenderingHint(TextRenderingHint) {
  return m_cr ? Ok : (m_status = InvalidParameter);
}

Status Graphics::SetClip(const Rect& rect) {
  return SetClip(RectF(static_cast<REAL>(rect.X), static_cast<REAL>(rect.Y), static_cast<REAL>(rect.Width),
                       static_cast<REAL>(rect.Height)));
}

// Replaces the clip instead of narrowing it. Cairo can only intersect clips, so the old one is
// reset first; that drops the base clip too, which must be back before the new rectangle is
// intersected with it.
Status Graphics::SetClip(const RectF& rect) {
  if (!m_cr)
    return m_status = InvalidParameter;
  cairo_t* cr = Cr(m_cr);
  cairo_reset_clip(cr);
  ApplyBaseClip();
  // A negative size counts as 0 and gives an empty clip. Passed on as it is, cairo would extend
  // the rectangle to the left or upwards.
  cairo_rectangle(cr, rect.X, rect.Y, std::max<REAL>(rect.Width, 0), std::max<REAL>(rect.Height, 0));
  cairo_clip(cr);
  m_clipped = true;
  return Ok;
}

Status Graphics::ResetClip() {
  if (!m_cr)
    return m_status = InvalidParameter;
  cairo_reset_clip(Cr(m_cr));
  ApplyBaseClip();
  m_clipped = false;
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  return FillRectangle(brush, RectF(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                                    static_cast<REAL>(height)));
}

// Save and restore keep the brush's source from leaking into later drawing. The path is not part
// of the saved state, but cairo_fill consumes it.
Status Graphics::FillRectangle(const Brush* brush, const RectF& rect) {
  if (!m_cr || !brush)
    return m_status = InvalidParameter;
  cairo_t* cr = Cr(m_cr);
  cairo_save(cr);
  brush->Apply(cr);
  cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
  cairo_fill(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
  // Empty sizes are refused here because scaling by 0 would put the cairo context into an error
  // state, after which it draws nothing more.
  if (!m_cr || !brush || width <= 0 || height <= 0)
    return m_status = InvalidParameter;
  cairo_t* cr = Cr(m_cr);
  cairo_save(cr);
  brush->Apply(cr);
  // A unit circle is moved and stretched into the ellipse: x = 10 with width = 40 gives centre 30
  // and radius 20.
  cairo_translate(cr, x + width / 2.0, y + height / 2.0);
  cairo_scale(cr, width / 2.0, height / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979);
  cairo_restore(cr);  // the path stays, in device space
  // The brush is applied with the scaling gone, so a gradient's rectangle means the same here as
  // in FillRectangle.
  cairo_save(cr);
  brush->Apply(cr);
  cairo_fill(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!m_cr || !pen)
    return m_status = InvalidParameter;
  cairo_t* cr = Cr(m_cr);
  cairo_save(cr);
  SourceColor(cr, pen->GetColor());
  // The line width belongs to the saved state, so the restore below brings back the previous one.
  cairo_set_line_width(cr, pen->GetWidth());
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  cairo_restore(cr);
  return Ok;
}

// Width and height are distances between the outline's centre lines: with x = 2, width = 3 and a
// one-pixel pen, columns 2 and 5 are covered. Zero sizes are allowed, negative ones are not.
Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
  if (!m_cr || !pen || width < 0 || height < 0)
    return m_status = InvalidParameter;
  cairo_t* cr = Cr(m_cr);
  cairo_save(cr);
  SourceColor(cr, pen->GetColor());
  // A pen of zero or negative width still draws, one pixel wide.
  REAL w = pen->GetWidth() > 0 ? pen->GetWidth() : 1.0f;
  cairo_set_line_width(cr, w);
  // Pixel centres, so a one-pixel pen covers exactly the columns x and x + width and the rows y and y + height.
  cairo_rectangle(cr, x + 0.5, y + 0.5, width, height);
  cairo_stroke(cr);
  cairo_restore(cr);
  return Ok;
}

// Without a LOGFONTW the choice of font is left to the Font constructor and the device context.
GpStatus GdipCreateFontFromDC(HDC hdc, GpFont** font) {
  return GdipCreateFontFromLogfontW(hdc, nullptr, font);
}

// On success the caller owns the font and releases it with GdipDeleteFont. On failure the output
// is null, not a half-made object.
GpStatus GdipCreateFontFromLogfontW(HDC hdc, const LOGFONTW* logfont, GpFont** font) {
  if (!font)
    return InvalidParameter;
  *font = nullptr;
  auto* f = new Font(hdc, logfont);
  // A constructor returns no status, so the new object is asked whether it found its font.
  Status st = f->GetLastStatus();
  if (st != Ok) {
    delete f;
    return st;
  }
  *font = f;
  return Ok;
}

// Null is accepted and also gives Ok, since deleting a null pointer does nothing.
GpStatus GdipDeleteFont(GpFont* font) {
  delete font;
  return Ok;
}

// Both the flags and the language are ignored. The caller releases the format with
// GdipDeleteStringFormat.
GpStatus GdipCreateStringFormat(INT, WORD, GpStringFormat** format) {
  if (!format)
    return InvalidParameter;
  *format = new StringFormat();
  return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
  delete format;
  return Ok;
}

// Only the corner of the layout rectangle is passed on, so the text starts there and is not
// wrapped to its width. Null text, font or brush is caught by DrawString.
GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                        const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush) {
  if (!graphics || !layoutRect)
    return InvalidParameter;
  return graphics->DrawString(text, length, font, PointF(layoutRect->X, layoutRect->Y), format, brush);
}

// Tests only whether the family exists. FcFontList returns matching fonts and no substitutes, so
// an unknown name gives an empty set and FontFamilyNotFound. Files added with AddFontResourceExW
// are found too, as they join the same current configuration.
FontFamily::FontFamily(const WCHAR* name) {
  std::string face = name ? win::detail::WideToUtf8(name) : std::string();
  if (face.empty()) {
    m_status = InvalidParameter;
    return;
  }
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  m_status = set && set->nfont > 0 ? Ok : FontFamilyNotFound;
  if (set)
    FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  // A width of 0 means no wrapping in the overload below.
  return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat*, const Brush* brush) {
  // A font without a Pango description cannot be drawn with and is refused like a missing one.
  if (!m_cr || !text || !font || !font->Description() || !brush)
    return m_status = InvalidParameter;
  cairo_t* cr = Cr(m_cr);
  std::string utf8 = win::gdi::Utf8(text, length);
  PangoLayout* pl = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(pl, static_cast<PangoFontDescription*>(font->Description()));
  // Pango counts in 1/1024 pixel, so 200 pixels become 204800. Without a width set, lines break
  // only where the text itself has breaks. The layout's height is not used.
  if (layout.Width > 0)
    pango_layout_set_width(pl, static_cast<int>(layout.Width * PANGO_SCALE));
  pango_layout_set_text(pl, utf8.c_str(), static_cast<int>(utf8.size()));
  cairo_save(cr);
  brush->Apply(cr);
  cairo_move_to(cr, layout.X, layout.Y);
  pango_cairo_show_layout(cr, pl);
  cairo_restore(cr);
  g_object_unref(pl);
  return Ok;
}

}  // namespace Gdiplus

// Copies a rectangle of the source bitmap to a layered window, moving and sizing the window first
// if asked. The destination device context and the colour key are ignored.
BOOL UpdateLayeredWindow(HWND hwnd, HDC, const POINT* pptDst, const SIZE* psize, HDC hdcSrc, const POINT* pptSrc,
                         COLORREF, const BLENDFUNCTION* pblend, DWORD dwFlags) {
  if (!IsWindow(hwnd) || !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED))
    return FALSE;
  auto dc = win::gdi::LookupAs<win::gdi::DcObj>(hdcSrc, win::gdi::Kind::Dc);
  if (!dc || !dc->bitmap || !dc->bitmap->surface)
    return FALSE;
  cairo_surface_t* surface = dc->bitmap->surface;
  // Drawing that cairo still holds back must reach the pixel memory before it is read directly.
  cairo_surface_flush(surface);
  int bw = cairo_image_surface_get_width(surface), bh = cairo_image_surface_get_height(surface);
  POINT src = pptSrc ? *pptSrc : POINT{0, 0};
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  SIZE size = psize ? *psize : SIZE{wr.right - wr.left, wr.bottom - wr.top};
  // The whole source rectangle must lie inside the bitmap, or the copy would read past its memory:
  // from x = 100 in a bitmap 300 wide, 200 columns fit and 201 fail. Testing before SetWindowPos
  // leaves the window untouched on this failure.
  if (size.cx <= 0 || size.cy <= 0 || src.x < 0 || src.y < 0 || src.x + size.cx > bw || src.y + size.cy > bh)
    return FALSE;
  if (pptDst || psize) {
    // A missing position or size becomes a "keep" flag, so the zeros passed in its place have no
    // effect.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (pptDst ? 0 : SWP_NOMOVE) | (psize ? 0 : SWP_NOSIZE);
    SetWindowPos(hwnd, nullptr, pptDst ? pptDst->x : 0, pptDst ? pptDst->y : 0, size.cx, size.cy, flags);
  }
  int stride = cairo_image_surface_get_stride(surface);
  // Address of the first pixel to show, at 4 bytes each: source (2, 3) with a stride of 400 lies 3
  // * 400 + 2 * 4 = 1208 bytes in.
  const BYTE* bits = cairo_image_surface_get_data(surface) + src.y * stride + src.x * 4;
  DWORD flags = (dwFlags & ULW_ALPHA) ? SURFACE_PER_PIXEL_ALPHA : 0;
  if (!win::UpdateWindowSurface(hwnd, bits, size.cx, size.cy, stride, nullptr, flags))
    return FALSE;
  // Set only once the pixels were accepted; without a blend function the window gets full opacity.
  win::SetWindowSurfaceOpacity(hwnd, pblend ? pblend->SourceConstantAlpha : 255);
  return TRUE;
}

namespace {
// Held across the fontconfig calls as well, so that no add falls between the clearing and the
// adding again in RemoveFontResourceExW.
std::mutex g_fontLock;
std::map<std::string, int> g_fontFiles;  // added files and how often
}  // namespace

int AddFontResourceExW(LPCWSTR name, DWORD, void*) {
  if (!name)
    return 0;
  std::string path = win::detail::WideToUtf8(name);
  // Opened only to learn whether the file can be read; fontconfig opens it by its path.
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return 0;
  fclose(f);
  std::lock_guard<std::mutex> hold(g_fontLock);
  if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
    return 0;
  // A path seen for the first time starts at 0 and becomes 1. Each successful add thus needs a
  // remove of its own.
  ++g_fontFiles[path];
  return 1;
}

BOOL RemoveFontResourceExW(LPCWSTR name, DWORD, void*) {
  if (!name)
    return FALSE;
  std::lock_guard<std::mutex> hold(g_fontLock);
  // Found by the exact path text: another spelling of the same file counts as a different one.
  auto it = g_fontFiles.find(win::detail::WideToUtf8(name));
  if (it == g_fontFiles.end())
    return FALSE;
  // After two adds the first remove goes from 2 to 1 and the font stays; the second reaches 0 and
  // goes on to unload it.
  if (--it->second > 0)
    return TRUE;
  // Erased before the reload, or the loop below would add this file again.
  g_fontFiles.erase(it);
  // fontconfig drops application fonts only all at once: the rest are added again.
  {
    FcConfigAppFontClear(nullptr);
    for (auto& [path, count] : g_fontFiles)
      FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()));
  }
  return TRUE;
}
