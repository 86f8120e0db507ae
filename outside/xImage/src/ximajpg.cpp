// JPEG through libjpeg-turbo, in memory both ways.
#include <string.h>

#include "Codecs.h"
#include "JpegCodec.h"

bool CxImageCodecs::DecodeJpg(CxImage& image, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bgr;
  uint32_t w = 0, h = 0;
  std::string error;
  if (!ximage_jpeg::Decode(data, size, bgr, w, h, error))
    return Fail(image, error.c_str()), false;
  if (!image.Create(w, h, 24, CXIMAGE_FORMAT_JPG))
    return false;
  // Row y goes to row h - 1 - y because the picture keeps its bottom row first: with h = 4,
  // decoded row 0 lands in row 3.
  for (uint32_t y = 0; y < h; ++y)
    memcpy(image.GetBits(h - 1 - y), bgr.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
  return true;
}

bool CxImageCodecs::EncodeJpg(CxImage& image, CxFile* file) {
  const CxImage* src = &image;
  CxImage wide;
  // The widening happens in a copy, so the caller's picture keeps its own depth and palette.
  if (image.GetBpp() != 24) {
    wide.Copy(image);
    if (!wide.IncreaseBpp(24))
      return image.SetError("cannot widen the picture"), false;
    src = &wide;
  }
  uint32_t w = src->GetWidth(), h = src->GetHeight();
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  // The buffer packs its rows at exactly w * 3 bytes, so they are copied one at a time and turned
  // over again, the reverse of DecodeJpg.
  for (uint32_t y = 0; y < h; ++y)
    memcpy(bgr.data() + static_cast<size_t>(y) * w * 3, src->GetBits(h - 1 - y), static_cast<size_t>(w) * 3);
  std::vector<uint8_t> out;
  if (!ximage_jpeg::Encode(bgr.data(), w, h, image.GetJpegQuality(), out))
    return image.SetError("JPEG encoder failed"), false;
  if (file->Write(out.data(), 1, out.size()) != out.size())
    return image.SetError("write failed"), false;
  return true;
}
