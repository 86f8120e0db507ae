/*
 * Converts a JPEG block in memory to packed pixel rows and back through libjpeg. Both directions
 * install an error manager whose exit handler jumps back into the running function, which destroys
 * its codec object and returns false. Each keeps libjpeg's order: error manager, setjmp, create,
 * source or destination, settings, start, rows, finish, destroy.
 */
#include "JpegCodec.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

namespace ximage_jpeg {
namespace {

constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

// mgr must stay the first member: libjpeg hands OnError a pointer to it, which is cast back to the
// whole struct.
struct ErrorExit {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  unsigned char* target;  // the encoder's output block (libjpeg writes it through its address)
  unsigned long targetSize;
};

void OnError(j_common_ptr info) {
  auto* e = reinterpret_cast<ErrorExit*>(info->err);
  (*info->err->format_message)(info, e->text);
  // error_exit must not return to libjpeg, so control goes to the setjmp of the running call.
  longjmp(e->jump, 1);
}

void Quiet(j_common_ptr, int) {}

}  // namespace

bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& bgr, uint32_t& width, uint32_t& height,
            std::string& error) {
  jpeg_decompress_struct info;
  ErrorExit err;
  err.text[0] = 0;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = Quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    error = std::string("JPEG data damaged: ") + err.text;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 ||
      static_cast<uint64_t>(info.image_width) * info.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    error = "JPEG size out of range";
    return false;
  }
  // Set after jpeg_read_header, which chooses a default colour space, and before the start, which
  // fixes the conversion.
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  width = info.output_width;
  height = info.output_height;
  bgr.assign(static_cast<size_t>(width) * height * 3, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = bgr.data() + static_cast<size_t>(info.output_scanline) * width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool Encode(const uint8_t* bgr, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out) {
  jpeg_compress_struct info;
  ErrorExit err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  // Null before setjmp, so the error path can free it even when nothing was allocated.
  err.target = nullptr;
  err.targetSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    free(err.target);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &err.target, &err.targetSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(bgr) + static_cast<size_t>(info.next_scanline) * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Copied only after jpeg_finish_compress, which flushes the last bytes and sets the final
  // address and size.
  out.assign(err.target, err.target + err.targetSize);
  jpeg_destroy_compress(&info);
  free(err.target);
  return true;
}

}  // namespace ximage_jpeg
