#pragma once
// Drawing on a canvas with cairo (and pango): for the element engine's own drawing (text, shapes) beside the
// kit's calls. The context is in the canvas's logical coordinates and clipped to its DC's clip rectangle, as
// every kit call is (PaintKit32/PaintKit.h).
#include <PaintKit32/PaintKit.h>
#include <cairo.h>

// A new context over the canvas (null for a bad handle). Hand it back with ReleaseCanvasContext, which destroys
// it and makes what it drew visible to the canvas's DC and to the kit.
cairo_t* CreateCanvasContext(HPKCANVAS canvas);
void ReleaseCanvasContext(HPKCANVAS canvas, cairo_t* context);
