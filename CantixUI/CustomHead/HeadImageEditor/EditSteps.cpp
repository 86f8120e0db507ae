/*
 * Applies the editor's settings to a picture in place, each step testing its own switch or values
 * first. Tone changes run as saturation, brightness, then contrast, and the preview sink gets the
 * result. The two decoration steps check the chosen index and leave the picture work to the
 * catalogue functions.
 */
#include "CustomHead/HeadImageEditor/EditSteps.h"

#include <math.h>

#include <algorithm>

#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"

namespace {

bool InCatalogue(int index, CDecorationCatalogue* catalogue) {
  return catalogue && index != -1 && index >= 0 && index < catalogue->m_nCount;
}

}  // namespace

int ApplySaturation(CxImage* picture, double factor) {
  if (!picture || !picture->IsValid())
    return 0;
  const long width = static_cast<long>(picture->GetWidth());
  const long height = static_cast<long>(picture->GetHeight());
  for (long y = 0; y < height; ++y) {
    for (long x = 0; x < width; ++x) {
      RGBQUAD hsl = CxImage::RGBtoHSL(picture->GetPixelColor(x, y, true));
      // The HSL triple travels in an RGBQUAD, with saturation in the green byte. At saturation
      // 100, factor 0.5 adds floor(77.5 + 0.5) = 78 and gives 178, while -0.5 gives 50.
      const int s = hsl.rgbGreen;
      int shifted;
      if (factor >= 0)
        shifted = s + static_cast<int>(floor(factor * (255 - s) + 0.5));
      else if (factor > -1.001 && factor < -0.999)
        shifted = 0;
      else
        shifted = s + static_cast<int>(factor * s - 0.5);
      // An 8-bit sum would wrap for factors outside -1..1 (a slider at 150 gives 2): saturate instead.
      hsl.rgbGreen = static_cast<BYTE>(std::clamp(shifted, 0, 255));
      picture->SetPixelColor(x, y, CxImage::HSLtoRGB(hsl), false);
    }
  }
  return 1;
}

int ApplyToneAdjustments(HeadImageEditSettings& settings, CxImage* picture, const PreviewSink& updatePreview) {
  // Nonzero settings are applied on every call, dirty or not, so passing the same picture twice
  // shifts it twice. With a null picture the flag stays set and the sink still runs, so it must
  // accept null.
  if (picture &&
      (settings.dirty || settings.saturation != 0 || settings.contrast != 0 || settings.brightness != 0)) {
    if (picture->IsValid())
      ApplySaturation(picture, settings.saturation);
    picture->Light(static_cast<long>(settings.brightness * 50), 0);
    picture->Light(0, static_cast<long>(settings.contrast * 50));
    settings.dirty = 0;
  }
  if (updatePreview)
    updatePreview(picture);
  return 1;
}

int ApplyDecoration(const HeadImageEditSettings& settings, CxImage* picture, CDecorationCatalogue* catalogue) {
  if (!settings.decorationOn || !InCatalogue(settings.decorationIndex, catalogue))
    return 0;
  return ApplyFrameDecoration(settings.decorationIndex, catalogue, picture);
}

BSTR BuildAnimatedHead(const HeadImageEditSettings& settings, CxImage* picture, CDecorationCatalogue* catalogue,
                       CNVStringW& path) {
  if (!settings.animatedHeadOn)
    return nullptr;
  // Cleared first so that an index outside the catalogue does not hand back the caller's earlier
  // path.
  path = CNVStringW();
  if (InCatalogue(settings.animatedHeadIndex, catalogue))
    BuildDynamicHeadGif(picture, catalogue, settings.animatedHeadIndex, path);
  return SysAllocString(path.GetString());
}
