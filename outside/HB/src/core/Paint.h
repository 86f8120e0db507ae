#pragma once
// Painting an element tree into a canvas. While an element paints, the canvas's origin is the element's top-left
// corner and its DC's clip is the part of the element to paint (IntersectClipRect on GetCanvasHandle), so an
// element draws in its own client coordinates in device pixels: (0, 0, width, height).
#include <HB/HBDefs.h>
#include <PaintKit32/CanvasCairo.h>

namespace hb {

class Element;

struct PaintContext {
  // The canvas for kit calls (DrawTexture, IHBDraw::Draw, records handed to listeners), its origin and its DC's
  // clip set to the element's on first use.
  HPKCANVAS Canvas();
  double scale = 1;
  // The element being painted: its size in device pixels and the part to paint (its client coordinates).
  RECT bounds{0, 0, 0, 0};
  RECT clip{0, 0, 0, 0};
  // A cairo context over the canvas in the element's coordinates and clip (opened on first use). It is the
  // paint's one context: drawing state set on it lasts until CloseCairo or the end of the element's paint.
  cairo_t* Cairo();
  void CloseCairo();
  ~PaintContext() { CloseCairo(); }

  // Set by the painter: the canvas, the tree's context and the element's place on the canvas.
  HPKCANVAS target = 0;
  HDC dc = nullptr;
  cairo_t* shared = nullptr;
  POINT origin{0, 0};

 private:
  bool open_ = false;
  bool prepared_ = false;
};

// Paints `root`'s tree into `canvas`: the part `dirtyPx` (canvas pixels) of it, with `root` at canvas (0, 0).
void PaintTree(Element* root, HPKCANVAS canvas, const RECT& dirtyPx);

}  // namespace hb
