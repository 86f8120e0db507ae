// GIFScale: a picture or an animated GIF to a given size for avatars and stickers.
#include <GifKit/CxEngineFile.h>
#include <GifKit/GifKit.h>
#include <xImage/xmemfile.h>

#include <string.h>

#include <memory>

#include "Support.h"

namespace Util::GIF {

namespace {

constexpr long kDone = 0, kNotDone = 1;
constexpr int kMaxScaledFrames = 40;

// The source's top-left corner and side of what is kept: all of it with keep, else the centred square.
struct Cut {
  long left, top, right, bottom;
};

Cut CutOf(long w, long h, bool keep) {
  if (keep)
    return Cut{0, 0, w, h};
  const long m = w < h ? w : h;
  return Cut{(w - m) / 2, (h - m) / 2, (w - m) / 2 + m, (h - m) / 2 + m};
}

long ScaleStill(CxImage& picture, uint32_t type, int width, int height, bool keep, std::vector<uint8_t>& out) {
  if (picture.GetBpp() <= 8 && picture.GetTransIndex() >= 0) {
    // A still keeps no transparency: its transparent entry shows white.
    RGBQUAD* palette = picture.GetPalette();
    const long t = picture.GetTransIndex();
    if (palette && t < static_cast<long>(picture.GetNumColors()))
      palette[t] = RGBQUAD{255, 255, 255, 0};
    picture.SetTransIndex(-1);
  }
  const Cut cut = CutOf(picture.GetWidth(), picture.GetHeight(), keep);
  if (!picture.Crop(cut.left, cut.top, cut.right, cut.bottom) || !picture.Resample(width, height, 0))
    return kNotDone;
  CxMemFile mem;
  mem.Open();
  if (!picture.Encode(&mem, type))
    return kNotDone;
  const int32_t size = mem.Size();
  uint8_t* bytes = mem.GetBuffer(false);
  out.assign(bytes, bytes + size);
  return kDone;
}

long ScaleAnimation(const std::vector<uint8_t>& source, int width, int height, bool keep, std::vector<uint8_t>& out) {
  CxMemFile in(const_cast<uint8_t*>(source.data()), static_cast<uint32_t>(source.size()));
  in.Open();
  gifkit::GifFrames frames(&in);
  const int n = frames.Count();
  // The source's frames and the scaled ones, together.
  if (n == 0 || n > kMaxScaledFrames ||
      static_cast<uint64_t>(n) * (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) +
                                  static_cast<uint64_t>(frames[0].GetWidth()) * frames[0].GetHeight()) >
          gifkit::kMaxPixels)
    return kNotDone;
  CxImage& first = frames[0];
  const Cut cut = CutOf(first.GetWidth(), first.GetHeight(), keep);
  // The first frame's palette stands for the animation's when every frame has it; frames of colour maps of
  // their own keep their colours (and transparency) and meet on one map in the encoder.
  bool onePalette = first.GetBpp() == 8;
  for (int i = 1; i < n && onePalette; ++i)
    onePalette = frames[i].GetBpp() == 8 && frames[i].GetNumColors() == first.GetNumColors() &&
                 memcmp(frames[i].GetPalette(), first.GetPalette(), first.GetPaletteSize()) == 0;
  std::vector<std::unique_ptr<CxImage>> scaled;
  for (int i = 0; i < n; ++i) {
    if (!frames[i].IsValid())
      continue;
    auto copy = std::make_unique<CxImage>(frames[i]);
    if (keep) {
      if (!copy->Resample(width, height, 0))
        return kNotDone;
    } else {
      if (!copy->Crop(cut.left, cut.top, cut.right, cut.bottom) || !copy->Resample(width, height, 0))
        return kNotDone;
      if (!onePalette) {
        scaled.push_back(std::move(copy));
        continue;
      }
      copy->SetTransIndex(first.GetTransIndex());
      copy->SetTransColor(first.GetTransColor());
      if (!copy->DecreaseBpp(8, false, first.GetPalette()))
        return kNotDone;
    }
    scaled.push_back(std::move(copy));
  }
  if (scaled.empty())
    return kNotDone;
  std::vector<CxImage*> list;
  for (auto& f : scaled)
    list.push_back(f.get());
  CxImageGIF encoder;
  encoder.SetLoops(-1);
  encoder.SetDisposalMethod(2);
  encoder.SetTransIndex(-1);
  CxMemFile mem;
  mem.Open();
  if (!encoder.Encode(&mem, list.data(), static_cast<int>(list.size())))
    return kNotDone;
  const int32_t size = mem.Size();
  uint8_t* bytes = mem.GetBuffer(false);
  out.assign(bytes, bytes + size);
  return kDone;
}

// The whole scaling, from the source's bytes to the target's. The source is read once: the type detection
// and the second decode both use those bytes.
long Scale(CxFile* source, int width, int height, int keep, std::vector<uint8_t>& out, uint32_t& type) {
  std::vector<uint8_t> bytes;
  if (width <= 0 || height <= 0 || !gifkit::ReadSource(source, bytes))
    return kNotDone;
  CxImage picture;
  if (!picture.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), CXIMAGE_FORMAT_UNKNOWN))
    return kNotDone;
  const uint64_t w = picture.GetWidth(), h = picture.GetHeight();
  const bool accepted = keep ? static_cast<uint64_t>(width) * h == static_cast<uint64_t>(height) * w : width == height;
  if (!accepted)
    return kNotDone;
  type = picture.GetType();
  switch (type) {
    case CXIMAGE_FORMAT_BMP:
    case CXIMAGE_FORMAT_JPG:
      return ScaleStill(picture, type, width, height, keep != 0, out);
    case CXIMAGE_FORMAT_GIF:
      return ScaleAnimation(bytes, width, height, keep != 0, out);
    default:
      return kNotDone;
  }
}

}  // namespace

long GIFScale(LPCWSTR source, LPCWSTR target, int width, int height, int keep) {
  try {
    if (!source || !target || !*target)
      return kNotDone;
    std::vector<uint8_t> out;
    uint32_t type = 0;
    {
      CxEngineFile in(source, gifkit::kModeScaleSource);
      if (!in.IsOpen() || Scale(&in, width, height, keep, out, type) != kDone)
        return kNotDone;
    }
    return gifkit::WriteTarget(target, gifkit::kModeScaleTarget, out.data(), out.size()) ? kDone : kNotDone;
  } catch (...) {
    return kNotDone;
  }
}

long GIFScale(CxFile* source, CxFile* target, int width, int height, int keep) {
  try {
    if (!source || !target)
      return kNotDone;
    std::vector<uint8_t> out;
    uint32_t type = 0;
    if (Scale(source, width, height, keep, out, type) != kDone || !gifkit::WriteAll(target, out))
      return kNotDone;
    if (type == CXIMAGE_FORMAT_GIF)
      target->Close();
    return kDone;
  } catch (...) {
    return kNotDone;
  }
}

}  // namespace Util::GIF
