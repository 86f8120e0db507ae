#pragma once
// GifKit's exports: scale a picture or an animated GIF for avatars and stickers (optionally cutting a centred
// square first), overlay one animated GIF on another, merge several side by side, and two palette operations.
// Path forms open disk paths and the engine's storages ("platformres:...") through CxEngineFile; stream forms
// take the caller's CxFile objects, which stay the caller's. Results: GIFScale 0 done / 1 not done, the others
// S_OK, E_FAIL or E_INVALIDARG. Failed operations write nothing to a target path. No exception leaves them;
// every call is independent (any thread, no shared state).
#include <Common/NVString.h>
#include <win/types.h>
#include <xImage/xfile.h>
#include <xImage/ximage.h>

#include <vector>

namespace Util::GIF {

// Scales to width x height. keep set: the source's proportions must be the target's; clear: the target must
// be square and the centred square of the source is cut first. BMP and JPEG keep their type; a GIF of at most
// 40 frames stays animated. The target path is written only when the whole picture is made.
long GIFScale(LPCWSTR source, LPCWSTR target, int width, int height, int keep);
// The same from the stream's position; the target stream is closed after a GIF.
long GIFScale(CxFile* source, CxFile* target, int width, int height, int keep);

// The first GIF centred over the second, frame by frame, for lcm(first's, second's) frames of `delay`
// hundredths of a second. E_FAIL when the first is smaller than the second either way or a source is no GIF;
// E_INVALIDARG past 1,000 frames or 256 Mi pixels.
long Overlap(LPCWSTR first, LPCWSTR second, LPCWSTR target, DWORD delay);
long Overlap(CxFile* first, CxFile* second, CxFile* target, DWORD delay);

// The sources side by side (all of one height), source j starting at its frame offsets[j]. The output has as
// many frames as the source with the most, which every other count must divide (else E_INVALIDARG).
long Merge(const std::vector<CNVStringW>& sources, const std::vector<int>& offsets, LPCWSTR target, DWORD delay);
long Merge(const std::vector<CxFile*>& sources, const std::vector<int>& offsets, CxFile* target, DWORD delay);

// target = source at width x height (nearest pixel) with its palette and transparency. 1 when the target is
// missing, a size is 0 or the source cannot be resampled; else 0.
long CreateCompatibleImage(CxImage& source, DWORD width, DWORD height, CxImage* target);
// The palette entry nearest to the colour: 1 when it is that colour exactly. A picture without a palette: 0
// and index 0.
int GetPaletteIndex(CxImage& image, BYTE red, BYTE green, BYTE blue, BYTE& index);

// *file = a new CxEngineFile on the path (the caller deletes it), or null when it does not open.
void CreatexFile(CxFile** file, CNVStringW path, DWORD mode);

}  // namespace Util::GIF
