#pragma once
// MakeAnimatedHeadGif: the saved head image with an animated head. Prepares the head (fade, turn), encodes it as
// PNG and has XImageGifUtil::CGifMerge draw it into every frame of the entry's animation (index -1: the head
// alone as a GIF). 1 with the new file's path in outPath, 0 on failure. UI thread.
#include <Common/NVString.h>

class CxImage;
struct DecorationItem;

int MakeAnimatedHeadGif(CxImage* head, const DecorationItem& item, int index, CNVStringW& outPath);
