// The palette operations and the engine-file factory.
#include <GifKit/CxEngineFile.h>
#include <GifKit/GifKit.h>

namespace Util::GIF {

// Returns 0 on success and 1 on failure. Null or zero arguments are refused before the copy, so
// they leave the target untouched.
long CreateCompatibleImage(CxImage& source, DWORD width, DWORD height, CxImage* target) {
  try {
    if (!target || width == 0 || height == 0)
      return 1;
    target->Copy(source);
    if (!target->Resample(static_cast<long>(width), static_cast<long>(height), 1))
      return 1;
    // Palette and transparency are taken from the source again after the resize, so they don't
    // depend on what Resample kept.
    if (source.GetBpp() <= 8 && source.GetPalette())
      target->SetPalette(source.GetPalette(), 256);
    target->SetTransIndex(source.GetTransIndex());
    target->SetTransColor(source.GetTransColor());
    return 0;
  } catch (...) {
    return 1;
  }
}

// Returns 1 only for an exact colour match; otherwise 0, though index may still name the nearest
// entry.
int GetPaletteIndex(CxImage& image, BYTE red, BYTE green, BYTE blue, BYTE& index) {
  index = 0;
  if (!image.IsValid() || image.GetBpp() > 8 || image.GetNumColors() == 0)
    return 0;
  index = image.GetNearestIndex(RGBQUAD{blue, green, red, 0});
  RGBQUAD c = image.GetPaletteColor(index);
  return c.rgbRed == red && c.rgbGreen == green && c.rgbBlue == blue ? 1 : 0;
}

void CreatexFile(CxFile** file, CNVStringW path, DWORD mode) {
  if (!file)
    return;
  *file = nullptr;
  try {
    auto* made = new CxEngineFile(path, mode);
    // Deleting an unopened file here lets callers treat any non-null result as open and theirs to
    // delete.
    if (!made->IsOpen()) {
      delete made;
      return;
    }
    *file = made;
  } catch (...) {
    *file = nullptr;
  }
}

}  // namespace Util::GIF
