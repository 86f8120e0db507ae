#pragma once
// The head-image editor's edit steps: a saturation shift, the tone adjustment (which also refreshes the frame's
// preview), the frame decoration and the animated head GIF. They work on the editor's edit settings and one
// picture of the image library at 24 bits. UI thread only.
#include <Common/NVString.h>
#include <win/com.h>

#include <functional>

class CxImage;
class CDecorationCatalogue;

// The editor's edit settings. Saturation, contrast and brightness run from -1 to 1 at the sliders' ends; the
// editor sets the dirty flag whenever one of them changes.
struct HeadImageEditSettings {
  double saturation = 0;
  double contrast = 0;
  double brightness = 0;
  int dirty = 0;
  int decorationOn = 0;
  int decorationIndex = -1;
  int animatedHeadOn = 0;
  int animatedHeadIndex = -1;
};

// Shifts each pixel's saturation by `factor` (0 leaves it, 1 saturates fully, -1 greys); alpha untouched. The
// sum is kept to 0..255, so factors beyond -1..1 saturate instead of wrapping. 1; 0 for an invalid picture.
int ApplySaturation(CxImage* picture, double factor);

// Where the tone step hands the edited picture: the frame stores it as its preview file and shows it.
using PreviewSink = std::function<void(CxImage*)>;

// Saturation, brightness and contrast of the settings when any is set or the dirty flag is on (the flag is
// cleared), then the preview refresh, which happens in every case. 1.
int ApplyToneAdjustments(HeadImageEditSettings& settings, CxImage* picture, const PreviewSink& updatePreview);

// Composes the chosen frame decoration when the switch is on and the index lies in the catalogue. 1 when it was
// composed, 0 otherwise.
int ApplyDecoration(const HeadImageEditSettings& settings, CxImage* picture, CDecorationCatalogue* catalogue);

// With the animated-head switch off `path` is left alone and null returned. Otherwise the path becomes the
// GIF built for the chosen entry (empty for no entry or an index outside the catalogue), and a new BSTR of it
// is returned (the caller frees it).
BSTR BuildAnimatedHead(const HeadImageEditSettings& settings, CxImage* picture, CDecorationCatalogue* catalogue,
                       CNVStringW& path);
