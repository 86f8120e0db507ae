#pragma once
// Drawing helpers shared by the kinds: filled and outlined rectangles in device pixels, labels in an element's
// font, and the textures named by attributes.
#include <cairo.h>

#include <string>

#include "core/ElementImpl.h"
#include "core/Paint.h"
#include "core/Text.h"
#include "objects/Objects.h"

namespace hb {

void FillRect(cairo_t* cr, const RECT& r, tagARGB color, double radius = 0);
void StrokeRect(cairo_t* cr, const RECT& r, tagARGB color, double width = 1, double radius = 0);
// The element's text in `area` (device pixels) with its font, alignment and colour; wraps when it wraps.
void PaintLabel(PaintContext& pc, Element* e, TextLayout& layout, const std::wstring& text, const RECT& area,
                tagARGB color, LONG halign, LONG valign, bool ellipsize = true);
// What PaintLabel will lay out for an area `width` pixels wide, laid out ahead (PreparePaint).
void PrepareLabel(Element* e, TextLayout& layout, const std::wstring& text, double scale, LONG width, LONG halign,
                  bool ellipsize = true);
// The size of a text in element units, in the element's font (wrapped at `width` units when width >= 0).
SIZE MeasureText(Element* e, TextLayout& layout, const std::wstring& text, LONG width, bool wrap);
// A texture for a picture path of a layout (null when empty or unreadable).
CComPtr<IHBTexture> TextureOf(const std::wstring& path);
// "Ctrl+Alt+A" for a virtual key and modifier flags (HOTKEYF_*: 1 shift, 2 control, 4 alt).
std::wstring HotKeyText(WORD vk, WORD modifiers);
// Drawn greyed.
tagARGB Greyed(tagARGB color);

}  // namespace hb
