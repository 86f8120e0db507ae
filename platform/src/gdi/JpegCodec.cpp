// JPEG apart from the rest: jpeglib's own INT32 clashes with the platform's types.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include <jpeglib.h>

#include "gdi/JpegCodec.h"

namespace win::gdi {
namespace {
// The manager must stay the first member: the library hands back only a pointer to it, and
// JpegFail casts that to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
// The library requires that an error handler never returns, and its default one ends the process.
// Jumping back to the caller's setjmp turns the error into a return value.
void JpegFail(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

cairo_surface_t* DecodeJpeg(const unsigned char* bytes, size_t size) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  // Set after setjmp and read after a jump back; without volatile its value would then be
  // indeterminate.
  cairo_surface_t* volatile s = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    if (s)
      cairo_surface_destroy(s);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // Must come after the header, which sets the default, and before the start. Greyscale files then
  // also give three bytes per pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // An oversized picture leaves by the same clean-up as a decoding error.
  if (info.output_width > 32768 || info.output_height > 32768)
    longjmp(err.jump, 1);
  s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  std::vector<unsigned char> row(info.output_width * 3);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, which advances output_scanline.
    unsigned y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    auto* out = reinterpret_cast<uint32_t*>(data + y * stride);
    for (unsigned x = 0; x < info.output_width; ++x)
      out[x] = 0xFF000000u | (row[3 * x] << 16) | (row[3 * x + 1] << 8) | row[3 * x + 2];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  cairo_surface_mark_dirty(s);
  return s;
}


// The file stays open and belongs to the caller. After a failure it may already hold part of a
// picture.
bool EncodeJpeg(cairo_surface_t* s, FILE* f, int quality) {
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = static_cast<JDIMENSION>(cairo_image_surface_get_width(s));
  info.image_height = static_cast<JDIMENSION>(cairo_image_surface_get_height(s));
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality comes after,
  // or it would be overwritten.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  std::vector<unsigned char> row(info.image_width * 3);
  while (info.next_scanline < info.image_height) {
    auto* in = reinterpret_cast<const uint32_t*>(data + info.next_scanline * stride);
    for (JDIMENSION x = 0; x < info.image_width; ++x) {
      // Half-transparent red stored as 0x80400000 is written as red 128, not 64; fully transparent
      // pixels become black.
      uint32_t px = in[x], a = px >> 24;
      // JPEG has no alpha: un-premultiply onto black, as GDI+ writes a transparent picture.
      auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
      row[3 * x] = static_cast<unsigned char>(un((px >> 16) & 0xFF));
      row[3 * x + 1] = static_cast<unsigned char>(un((px >> 8) & 0xFF));
      row[3 * x + 2] = static_cast<unsigned char>(un(px & 0xFF));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace win::gdi
