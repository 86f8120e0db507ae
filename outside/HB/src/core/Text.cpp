/*
 * Lays out, measures and draws text with Pango on cairo. TextLayout::Set prepares a layout and
 * remembers its inputs, and the measuring, hit-testing and drawing methods then work on that
 * layout, so Set has to come first. The layouts a thread creates share that thread's Pango
 * context. DrawTextIn adds alignment within a rectangle.
 */
#include "core/Text.h"

#include <pango/pangocairo.h>
#include <win/text.h>

#include <cmath>

#include "core/Element.h"
#include "core/Styles.h"

namespace hb {
namespace {

PangoContext* Context() {
  // One context per thread, created on first use and kept. Hinting of shapes and metrics is off,
  // so text widths are not rounded to the pixel grid and grow evenly with the scale.
  thread_local PangoContext* ctx = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(c, 96);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    return c;
  }();
  return ctx;
}


}  // namespace

const std::wstring& DefaultFamily() {
  static const std::wstring family = L"sans-serif";
  return family;
}

// Avoids a copy where the font object exposes its own spec. Otherwise the result refers to the
// caller's storage, which must outlive it.
const FontSpec& EffectiveFontRef(Element* e, FontSpec* storage) {
  static const FontSpec kDefault{};
  if (!e || !e->Font())
    return kDefault;
  if (const FontSpec* own = OwnSpec(e->Font()))
    return *own;
  *storage = SpecOf(e->Font());
  return *storage;
}

FontSpec EffectiveFont(Element* e) {
  if (e && e->Font())
    return SpecOf(e->Font());
  return FontSpec{};
}

TextLayout::~TextLayout() {
  if (layout_)
    g_object_unref(layout_);
}

void TextLayout::Set(const std::wstring& text, const FontSpec& font, double scale, int width, bool wrap,
                     bool ellipsize) {
  const bool sameFont = layout_ && font.size == font_.size && font.style == font_.style &&
                        font.family == font_.family && scale == scale_;
  // Repeated calls with the same inputs, as on each repaint, cost only this comparison.
  if (sameFont && text == text_ && width == width_ && wrap == wrap_ && ellipsize == ellipsize_)
    return;
  const bool newLayout = !layout_;
  if (!layout_)
    layout_ = pango_layout_new(Context());
  if (!sameFont) {
    PangoFontDescription* d = pango_font_description_new();
    std::string family = win::WideToUtf8(font.family.empty() ? DefaultFamily() : font.family);
    pango_font_description_set_family(d, family.c_str());
    // An absolute size is in device units, so the context's resolution does not affect it: size 12
    // at scale 1.5 gives 18 pixels. The floor of 1 keeps a zero or negative size out of Pango.
    pango_font_description_set_absolute_size(d, std::max(1.0, font.size * scale) * PANGO_SCALE);
    if (font.style & HBFONTSTYLE_BOLD)
      pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    if (font.style & HBFONTSTYLE_ITALIC)
      pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout_, d);
    pango_font_description_free(d);
    if (font.style & HBFONTSTYLE_UNDERLINE) {
      PangoAttrList* attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      pango_layout_set_attributes(layout_, attrs);
      pango_attr_list_unref(attrs);
    } else if (!newLayout) {
      pango_layout_set_attributes(layout_, nullptr);
    }
  }
  if (newLayout || text != text_) {
    utf8_ = win::WideToUtf8(text);
    pango_layout_set_text(layout_, utf8_.c_str(), int(utf8_.size()));
  }
  pango_layout_set_width(layout_, width >= 0 ? width * PANGO_SCALE : -1);
  pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_ellipsize(layout_, !wrap && ellipsize && width >= 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  // Pango would break lines at a set width, so text that neither wraps nor ellipsizes gets none
  // and stays on one line per paragraph.
  if (!wrap && width >= 0 && !ellipsize)
    pango_layout_set_width(layout_, -1);
  text_ = text;
  font_ = font;
  scale_ = scale;
  width_ = width;
  wrap_ = wrap;
  ellipsize_ = ellipsize;
}

SIZE TextLayout::Extent() {
  if (!layout_)
    return SIZE{0, 0};
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  return SIZE{w, h};
}

int TextLayout::LineCount() {
  return layout_ ? pango_layout_get_line_count(layout_) : 0;
}

void SetSourceArgb(cairo_t* cr, tagARGB c) {
  // The colour is 0xAARRGGBB and not premultiplied: 0xFF333333 gives 0.2 for each channel at full
  // opacity.
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

void TextLayout::Draw(cairo_t* cr, double x, double y, tagARGB color) {
  if (!layout_ || text_.empty())
    return;
  SetSourceArgb(cr, color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout_);
}

// Turns a point in layout pixels into a character index. Pango answers with a byte offset into the
// UTF-8 text, which is counted back into characters; in "éa" the "a" is at byte 2 but has index 1.
// Adding trailing puts the result after the character when the point lies in its second half.
int TextLayout::IndexAt(int x, int y) {
  if (!layout_)
    return 0;
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout_, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing);
  const char* start = utf8_.c_str();
  long offset = g_utf8_pointer_to_offset(start, start + std::min<size_t>(size_t(index), utf8_.size()));
  return int(offset) + trailing;
}

int TextLayout::XOfIndex(int index) {
  if (!layout_)
    return 0;
  const char* start = utf8_.c_str();
  long count = g_utf8_strlen(start, long(utf8_.size()));
  // An index equal to the character count is allowed and gives the position after the last
  // character.
  index = std::clamp<int>(index, 0, int(count));
  int byte = int(g_utf8_offset_to_pointer(start, index) - start);
  PangoRectangle pos;
  pango_layout_index_to_pos(layout_, byte, &pos);
  return pos.x / PANGO_SCALE;
}

void DrawTextIn(cairo_t* cr, TextLayout& layout, const RECT& r, LONG halign, LONG valign, tagARGB color) {
  SIZE e = layout.Extent();
  double x = r.left, y = r.top;
  if (halign == 1)
    x = r.left + (r.right - r.left - e.cx) / 2.0;
  else if (halign == 2)
    x = r.right - e.cx;
  if (valign == 1)
    y = r.top + (r.bottom - r.top - e.cy) / 2.0;
  else if (valign == 2)
    y = r.bottom - e.cy;
  // Centring can give half pixels: 51 wide text in 100 starts at 24.5, which is floored to 24 so
  // that the text begins on a whole pixel.
  layout.Draw(cr, std::floor(x), std::floor(y), color);
}

}  // namespace hb
