#pragma once
// Painting an element tree into a canvas. While an element paints, the canvas's origin is the element's top-left
// corner and its DC's clip is the part of the element to paint (IntersectClipRect on GetCanvasHandle), so an
// element draws in its own client coordinates in device pixels: (0, 0, width, height).
#include <HB/HBDefs.h>
#include <PaintKit32/CanvasCairo.h>

namespace hb {

class Element;

struct PaintContext {
  HPKCANVAS canvas = 0;
  HDC dc = nullptr;
  double scale = 1;
  // The element being painted: its size in device pixels and the part to paint (its client coordinates).
  RECT bounds{0, 0, 0, 0};
  RECT clip{0, 0, 0, 0};
  // A cairo context over the canvas in the element's coordinates and clip (opened on first use).
  cairo_t* Cairo();
  void CloseCairo();
  ~PaintContext() { CloseCairo(); }

 private:
  cairo_t* cr_ = nullptr;
};

// Paints `root`'s tree into `canvas`: the part `dirtyPx` (canvas pixels) of it, with `root` at canvas (0, 0).
void PaintTree(Element* root, HPKCANVAS canvas, const RECT& dirtyPx);

}  // namespace hb
