/*
 * Draws rectangles and labels for the element kinds, measures text, and turns hot keys and colours
 * into their displayed form. Both rectangle functions build their outline with Path and then fill
 * or stroke it. PaintLabel and PrepareLabel share SetLabel, so a layout prepared ahead matches the
 * one painted later if text, scale, width and alignment are the same. Painting works in device
 * pixels, while MeasureText uses scale 1 and so answers in element units.
 */
#include "kinds/KindSupport.h"

#include <cmath>

#include "core/Attr.h"

namespace hb {
namespace {

void Path(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The radius is held to half the shorter side, or the arcs would overlap: a 10 x 4 rectangle
  // with radius 8 gets 2.
  r = std::min(r, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo would join the first arc to any current point with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

void FillRect(cairo_t* cr, const RECT& r, tagARGB color, double radius) {
  if (!cr || IsEmpty(r))
    return;
  SetSourceArgb(cr, color);
  Path(cr, r.left, r.top, Width(r), Height(r), radius);
  cairo_fill(cr);
}

void StrokeRect(cairo_t* cr, const RECT& r, tagARGB color, double width, double radius) {
  if (!cr || IsEmpty(r))
    return;
  SetSourceArgb(cr, color);
  cairo_set_line_width(cr, width);
  // Cairo centres a stroke on its path, so the path moves in by half the width. A 1 pixel line on
  // 0 to 10 runs from 0.5 to 9.5 and stays inside the rectangle.
  double h = width / 2;
  Path(cr, r.left + h, r.top + h, Width(r) - width, Height(r) - width, radius);
  cairo_stroke(cr);
}

namespace {

// The label's layout as PaintLabel draws it.
void SetLabel(Element* e, TextLayout& layout, const std::wstring& text, double scale, LONG width, LONG halign,
              bool ellipsize) {
  FontSpec storage;
  layout.Set(text, EffectiveFontRef(e, &storage), scale, width, e->Wrap(), ellipsize);
  if (e->Wrap())
    pango_layout_set_alignment(layout.Raw(), halign == 1 ? PANGO_ALIGN_CENTER
                                                         : halign == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
}

}  // namespace

void PaintLabel(PaintContext& pc, Element* e, TextLayout& layout, const std::wstring& text, const RECT& area,
                tagARGB color, LONG halign, LONG valign, bool ellipsize) {
  if (text.empty() || IsEmpty(area))
    return;
  cairo_t* cr = pc.Cairo();
  if (!cr)
    return;
  SetLabel(e, layout, text, pc.scale, Width(area), halign, ellipsize);
  // When wrapping, Pango already aligns the lines within the width, so the block itself is placed
  // at the left.
  DrawTextIn(cr, layout, area, e->Wrap() ? 0 : halign, valign, color);
}

void PrepareLabel(Element* e, TextLayout& layout, const std::wstring& text, double scale, LONG width, LONG halign,
                  bool ellipsize) {
  if (text.empty() || width <= 0)
    return;
  SetLabel(e, layout, text, scale, width, halign, ellipsize);
  layout.Extent();
}

SIZE MeasureText(Element* e, TextLayout& layout, const std::wstring& text, LONG width, bool wrap) {
  if (text.empty())
    return SIZE{0, 0};
  FontSpec storage;
  layout.Set(text, EffectiveFontRef(e, &storage), 1.0, width >= 0 ? int(width) : -1, wrap, false);
  return layout.Extent();
}

CComPtr<IHBTexture> TextureOf(const std::wstring& path) {
  if (path.empty())
    return nullptr;
  return MakeTexture(PicturePath(path));
}

std::wstring HotKeyText(WORD vk, WORD mods) {
  std::wstring out;
  // Modifiers come out in a fixed order: key 'A' with 6 gives "Ctrl+Alt+A". Without a key, "Ctrl+"
  // alone is possible.
  if (mods & 2)
    out += L"Ctrl+";
  if (mods & 1)
    out += L"Shift+";
  if (mods & 4)
    out += L"Alt+";
  if (vk == 0)
    return out.empty() ? L"" : out;
  if ((vk >= L'A' && vk <= L'Z') || (vk >= L'0' && vk <= L'9'))
    out.push_back(wchar_t(vk));
  else if (vk >= VK_F1 && vk <= VK_F1 + 23)
    out += L"F" + std::to_wstring(vk - VK_F1 + 1);
  else if (vk == VK_SPACE)
    out += L"Space";
  else if (vk == VK_UP)
    out += L"Up";
  else if (vk == VK_DOWN)
    out += L"Down";
  else if (vk == VK_LEFT)
    out += L"Left";
  else if (vk == VK_RIGHT)
    out += L"Right";
  else
    out += L"#" + std::to_wstring(vk);
  return out;
}

tagARGB Greyed(tagARGB c) {
  BYTE r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  BYTE y = BYTE((r * 30 + g * 59 + b * 11) / 100);
  // The grey value then moves halfway to white: black becomes 127 and pure red goes from 76 to
  // 165. Alpha is kept.
  y = BYTE(y + (255 - y) / 2);
  return (c & 0xFF000000u) | (DWORD(y) << 16) | (DWORD(y) << 8) | y;
}

}  // namespace hb
