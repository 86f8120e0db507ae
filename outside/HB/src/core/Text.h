#pragma once
// Text with pango: one cached layout per element and scale, measured in element units and drawn in device
// pixels. UI thread only (the pango context is the thread's).
#include <HB/HBDefs.h>
#include <cairo.h>
#include <pango/pango.h>

#include <memory>
#include <string>

#include "objects/Objects.h"

namespace hb {

class Element;

// The font an element draws with: its own, else its style's, else the engine's default.
FontSpec EffectiveFont(Element* element);
// The same without a copy where it can (the element's own font of ours, or the default); `storage` holds it
// otherwise. Valid while the element's font is unchanged.
const FontSpec& EffectiveFontRef(Element* element, FontSpec* storage);
// The default family ("sans-serif" unless the package's styles say otherwise).
const std::wstring& DefaultFamily();

class TextLayout {
 public:
  TextLayout() = default;
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // Lays the text out for `scale` (1: element units) within `width` pixels (-1: no limit), wrapped or cut with
  // an ellipsis. Cheap when nothing changed.
  void Set(const std::wstring& text, const FontSpec& font, double scale, int width, bool wrap, bool ellipsize);
  // The extent in pixels of the layout's scale.
  SIZE Extent();
  int LineCount();
  // Draws with its top-left corner at (x, y) of the context.
  void Draw(cairo_t* cr, double x, double y, tagARGB color);
  // The character index (UTF-16 units) at a point of the layout, and the x of an index.
  int IndexAt(int x, int y);
  int XOfIndex(int index);
  PangoLayout* Raw() { return layout_; }

 private:
  PangoLayout* layout_ = nullptr;
  std::wstring text_;
  FontSpec font_;
  double scale_ = 0;
  int width_ = -2;
  bool wrap_ = false;
  bool ellipsize_ = false;
  std::string utf8_;
};

// A layout made on first use: for measuring, which most elements never need (a smaller element is also a
// cheaper allocation).
class LazyTextLayout {
 public:
  TextLayout& operator*() {
    if (!layout_)
      layout_ = std::make_unique<TextLayout>();
    return *layout_;
  }

 private:
  std::unique_ptr<TextLayout> layout_;
};

// One line of text in a rectangle of the canvas (device pixels), aligned (0 left/top, 1 centre, 2 right/bottom).
void DrawTextIn(cairo_t* cr, TextLayout& layout, const RECT& rect, LONG halign, LONG valign, tagARGB color);
void SetSourceArgb(cairo_t* cr, tagARGB color);

}  // namespace hb
