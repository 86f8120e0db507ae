#pragma once
// The helper kit's digests and codec: SHA-1 (FIPS 180-1), a one-shot MD5 over the library's own, and Base64
// over an alphabet of the library's own order (its encoder and decoder agree; other Base64 texts do not decode).
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ZLNetwork {

void Sha1(const void* data, size_t length, uint8_t digest[20]);
// 40 lower-case hexadecimal digits.
std::string Sha1Hex(const void* data, size_t length);
// 32 lower-case hexadecimal digits.
std::string Md5Hex(const void* data, size_t length);
// 32 hexadecimal digits (either case) back to 16 bytes; false for any other text.
bool Md5HexToBytes(const std::string& hex, uint8_t digest[16]);
std::string OwnBase64Encode(const void* data, size_t length);
// False for a length that is not a multiple of 4 or a character outside the alphabet.
bool OwnBase64Decode(const std::string& text, std::string* out);

}  // namespace ZLNetwork
