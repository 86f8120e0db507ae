#pragma once
// Text helpers of the mail client: Base64 of RFC 4648 on narrow strings (the project's one encoder underneath),
// the HMAC-MD5 of CRAM-MD5 and the hexadecimal MD5 of DIGEST-MD5, and a copy of a text into a new buffer. Free
// functions without state; any thread.
#include <cstddef>
#include <string>

// Base64 text of the bytes, no line breaks.
std::string EncodeBase64Text(const unsigned char* data, size_t length);
inline std::string EncodeBase64Text(const std::string& bytes) {
  return EncodeBase64Text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Decodes the leading alphabet characters: the first "=" or character outside the alphabet (a CR) ends the input;
// a single leftover character gives nothing.
std::string DecodeBase64Text(const std::string& text);
// New copy of a zero-terminated text with its terminator (delete[]), or null when there is no memory.
char* CopyToNewBuffer(const char* text);

// The 16 MD5 bytes and their 32 lower-case hexadecimal digits.
std::string Md5Raw(const std::string& bytes);
std::string Md5Hex(const std::string& bytes);
// HMAC-MD5 (RFC 2104: 64-byte block, pads 0x36 and 0x5c; a key over 64 bytes is replaced by its MD5), as 32
// lower-case hexadecimal digits.
std::string HmacMd5Hex(const std::string& key, const std::string& message);
