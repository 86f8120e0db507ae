#pragma once
// The codecs behind CxImage::Decode / Encode. Decoders get the whole file in memory and fill an empty picture.
#include <xImage/ximage.h>

struct CxImageCodecs {
  static bool DecodeBmp(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodeBmp(CxImage& image, CxFile* file);
  // What a GIF decode keeps: the first frame, also every frame composed at 24 bits with alpha (GetFrame), or
  // every frame composed at 8 bits with its own colour map (CxImageHelper::LoadGif: a damaged file fails).
  enum GifFrames { kGifFirst, kGifComposed, kGifIndexed };
  static bool DecodeGif(CxImage& image, const uint8_t* data, size_t size, GifFrames frames);
  // `settings`: null writes every frame with its own colour map and fields; otherwise one global colour map
  // (unless localColorMap), the settings' disposal (unless localDispMeth), loop count (negative: the first
  // frame's) and transparent index (-1: each frame's own).
  static bool EncodeGif(CxFile* file, CxImage** frames, int count, const CxImage* settings = nullptr,
                        bool localColorMap = true, bool localDispMeth = true);
  static bool DecodePng(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodePng(CxImage& image, CxFile* file);
  static bool DecodeJpg(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodeJpg(CxImage& image, CxFile* file);
  // The bytes from the file's position to its end (bounded); false when it cannot tell its size.
  static bool ReadAll(CxFile* file, std::vector<uint8_t>& bytes);
  // Fields that codecs set directly.
  static void SetType(CxImage& image, uint32_t type) { image.m_type = type; }
  static std::vector<CxImage*>& Frames(CxImage& image) { return image.m_frames; }
  static void SetNumFrames(CxImage& image, long n) { image.m_numFrames = n; }
  static bool AllFrames(const CxImage& image) { return image.m_allFrames; }
  static void Fail(CxImage& image, const char* text) {
    image.Destroy();
    image.SetError(text);
  }
};

