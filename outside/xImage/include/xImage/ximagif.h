#pragma once
// Animated GIFs beside CxImage: the encoder of a whole animation on one global colour map, and the loading of
// every frame of a file.
#include <xImage/ximage.h>

// A GIF encoder: its own fields are the settings of what it writes. Loops: written for every file when >= 0,
// else the first frame's loop count is kept. Disposal method: written for every frame unless localDispMeth
// (each frame's own). Transparent index: written for every frame when >= 0, -1 keeps each frame's own.
// Without localColorMap the file has one global colour map and no local ones: the frames' shared palette when
// they all have one at 8 bits, else one palette of all their colours onto which every frame is mapped.
class CxImageGIF : public CxImage {
 public:
  CxImageGIF();
  bool Encode(CxFile* file, CxImage** frames, int count, bool localColorMap = false, bool localDispMeth = false);
};

class CxImageHelper {
 public:
  // Every frame of the GIF from the file's position: each the whole logical screen as shown at that frame
  // (composed after the previous frames' disposal), at 8 bits with its colour map as palette, its transparent
  // index (holes of the canvas take it, or the background's entry without one), delay, disposal and the file's
  // loop count. A damaged file, one of more than 1,000 frames or of more than 256 Mi pixels in all gives null
  // and a count of 0. Free the array with ReleaseGif.
  static CxImage** LoadGif(CxFile* file, int& count);
  static void ReleaseGif(CxImage** frames, int count);
};
