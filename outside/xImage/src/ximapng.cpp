// PNG through libpng's simplified interface: read as B G R (A when the file has alpha), written as RGB or RGBA
// (pictures of 1..8 bits are written expanded through their palette).
#include <png.h>
#include <string.h>

#include "Codecs.h"

bool CxImageCodecs::DecodePng(CxImage& image, const uint8_t* data, size_t size) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // This call reads only the header, filling in width, height and format, so the size can be
  // checked before memory is reserved for pixels.
  if (!png_image_begin_read_from_memory(&png, data, size))
    return Fail(image, "not a PNG file"), false;
  if (png.width == 0 || png.height == 0 || static_cast<uint64_t>(png.width) * png.height > CXIMAGE_MAX_PIXELS) {
    // The read was begun but won't be finished, so libpng's state has to be released here.
    png_image_free(&png);
    return Fail(image, "PNG size out of range"), false;
  }
  bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Setting the format asks libpng to convert whatever the file stores, such as grey, palette or
  // 16-bit samples, to 8-bit channels in this order.
  png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  size_t channels = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(png.width) * png.height * channels);
  // A negative row stride makes libpng write the bottom row first, as the picture holds them.
  if (!png_image_finish_read(&png, nullptr, pixels.data(), -static_cast<png_int_32>(png.width * channels),
                             nullptr)) {
    png_image_free(&png);
    return Fail(image, "PNG data damaged"), false;
  }
  if (!image.Create(png.width, png.height, 24, CXIMAGE_FORMAT_PNG))
    return false;
  if (alpha)
    image.AlphaCreate();
  // Rows are already bottom first, so y needs no turning over; the fourth byte of a pixel goes to
  // the separate alpha plane.
  for (uint32_t y = 0; y < png.height; ++y) {
    const uint8_t* src = pixels.data() + static_cast<size_t>(y) * png.width * channels;
    uint8_t* dst = image.GetBits(y);
    uint8_t* a = alpha ? image.AlphaGetPointer(0, y) : nullptr;
    for (uint32_t x = 0; x < png.width; ++x) {
      memcpy(dst + 3 * x, src + channels * x, 3);
      if (a)
        a[x] = src[channels * x + 3];
    }
  }
  return true;
}

bool CxImageCodecs::EncodePng(CxImage& image, CxFile* file) {
  // A palette picture with a transparent index also needs the fourth channel, even without an
  // alpha plane.
  bool alpha = image.AlphaIsValid() || (image.GetBpp() <= 8 && image.GetTransIndex() >= 0);
  size_t channels = alpha ? 4 : 3;
  uint32_t w = image.GetWidth(), h = image.GetHeight();
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y) {
    // libpng gets the top row first here: with h = 4, picture row 0 is stored as row 3 of the
    // buffer.
    uint8_t* dst = pixels.data() + static_cast<size_t>(h - 1 - y) * w * channels;
    for (uint32_t x = 0; x < w; ++x) {
      RGBQUAD c = image.GetPixelColor(x, y, true);
      dst[channels * x] = c.rgbBlue;
      dst[channels * x + 1] = c.rgbGreen;
      dst[channels * x + 2] = c.rgbRed;
      // The alpha plane wins when there is one; otherwise a pixel is either fully transparent (0)
      // or opaque (255).
      if (alpha)
        dst[channels * x + 3] = image.AlphaIsValid() ? c.rgbReserved : (image.IsTransparent(x, y) ? 0 : 255);
    }
  }
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  // With a null target the first write call only works out the encoded size and puts it in bytes;
  // the second fills a buffer of that size. Row stride 0 means tightly packed rows.
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, pixels.data(), 0, nullptr))
    return image.SetError("PNG encoder failed"), false;
  std::vector<uint8_t> out(bytes);
  if (!png_image_write_to_memory(&png, out.data(), &bytes, 0, pixels.data(), 0, nullptr))
    return image.SetError("PNG encoder failed"), false;
  if (file->Write(out.data(), 1, bytes) != bytes)
    return image.SetError("write failed"), false;
  return true;
}
