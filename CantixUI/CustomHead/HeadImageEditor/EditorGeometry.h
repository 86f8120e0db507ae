#pragma once
// The head-image editor's geometry: the picture fitted into its container, the crop box's first square, the
// crop box in source pixels, the crop box following a resized picture element and the press tolerance around
// it. Plain functions; rectangles are left, top, right, bottom.
#include <win/gdi.h>

struct FitResult {
  int width = 0, height = 0;  // the display picture's size
  RECT placement{};           // where it lies in the container
  int scaledDown = 0;         // 1 when the source did not fit as it is
};

// The source (w x h) shrunk to fit cw x ch keeping its proportions (never enlarged), centred.
FitResult FitIntoContainer(int w, int h, int cw, int ch);
// The s x s square centred in the picture element (s its smaller side, 25 less when above 40).
RECT InitialCropBox(int width, int height);
// The crop box of the display picture in the source's pixels; empty for a missing size (asserted for a 0
// factor).
RECT DisplayToSource(const RECT& box, int displayWidth, int displayHeight, int sourceWidth, int sourceHeight);
// The crop box after the picture element went from w0 x h0 to w1 x h1: scaled by the smaller factor and kept
// square. An old size of 0 would divide by zero: the box is then kept.
RECT ScaleCropBox(const RECT& box, int w0, int h0, int w1, int h1);
// A press at (x, y) in crop control coordinates starts a drag within 2 pixels of the box.
bool PressNearCropBox(const RECT& box, int x, int y);
