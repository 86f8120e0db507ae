#pragma once
// The codecs behind CxImage::Decode / Encode. Decoders get the whole file in memory and fill an empty picture.
#include <xImage/ximage.h>

struct CxImageCodecs {
  static bool DecodeBmp(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodeBmp(CxImage& image, CxFile* file);
  static bool DecodeGif(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodeGif(CxFile* file, CxImage** frames, int count);
  static bool DecodePng(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodePng(CxImage& image, CxFile* file);
  static bool DecodeJpg(CxImage& image, const uint8_t* data, size_t size);
  static bool EncodeJpg(CxImage& image, CxFile* file);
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

