/*
 * Copies a decoration's placement into a merge descriptor, adapts the head picture to it and hands
 * the encoded bytes to the merger, whose result is returned. The head is changed in place, so a
 * caller who still needs the original must pass a copy.
 */
#include "CustomHead/HeadImageEditor/AnimatedHeadGif.h"

#include <Common/FS.h>
#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"
#include "CustomHead/HeadImageEditor/GifMerge.h"

int MakeAnimatedHeadGif(CxImage* head, const DecorationItem& item, int index, CNVStringW& outPath) {
  if (!head || !head->IsValid())
    return 0;
  XImageGifUtil::MergeDescriptor descriptor;
  if (index == -1) {
    head->AlphaSet(0);
  } else {
    CDecorationCatalogue* catalogue = GetDynamicHeadCatalogue();
    descriptor.strLargePath = FS::ConvertToPureFile(GetDynamicHeadLargeGifPath(index, catalogue)).GetString();
    descriptor.strSmallPath = FS::ConvertToPureFile(GetDynamicHeadGifPath(index, catalogue)).GetString();
    descriptor.nAngle = item.nAngle;
    descriptor.nX = item.nX;
    descriptor.nY = item.nY;
    descriptor.nWidth = item.nWidth;
    descriptor.nHeight = item.nHeight;
    descriptor.dwOpacity = item.dwOpacity;
    // Full opacity needs no alpha channel. A lower value such as 128 is written to the whole
    // channel, so the PNG carries the fade.
    if (item.dwOpacity != 255) {
      head->AlphaCreate();
      head->AlphaSet(static_cast<uint8_t>(item.dwOpacity));
    }
  }
  // Turned after the fade is set and before encoding, so the bytes hold both.
  if (descriptor.nAngle != 0)
    head->Rotate(static_cast<float>(descriptor.nAngle));
  uint8_t* bytes = nullptr;
  long size = 0;
  if (!head->Encode(bytes, size, CXIMAGE_FORMAT_PNG))
    return 0;
  return XImageGifUtil::CGifMerge::Instance()->Merge(bytes, size, outPath, descriptor);
}
