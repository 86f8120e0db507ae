#pragma once
// JPEG apart: jpeglib's types clash with the platform's, so this side sees plain bytes only. Rows are B G R,
// top row first, packed.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ximage_jpeg {
bool Decode(const uint8_t* data, size_t size, std::vector<uint8_t>& bgr, uint32_t& width, uint32_t& height,
            std::string& error);
bool Encode(const uint8_t* bgr, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out);
}  // namespace ximage_jpeg
