#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks). Decoders stop at the first character
// outside the alphabet ("=" included) and never fail. Buffers are the caller's; nothing keeps state.
#include <cstddef>
#include <string>

extern "C" {
// Output size including the terminator: (n + 2) / 3 * 4 + 1.
int Base64encode_len(int n);
// Writes the text and a terminating zero; returns the characters written including the terminator.
int Base64encode(char* out, const char* data, int n);
// (k + 3) / 4 * 3 + 1, k = count of leading alphabet characters.
int Base64decode_len(const char* text);
// Decodes the leading alphabet characters and writes a terminating zero; returns the decoded byte count.
int Base64decode(char* out, const char* text);
}

namespace melodex {

// Writes the Base64 text of n bytes to out (room: (n + 2) / 3 * 4), no terminator; returns the characters
// written. The one encoder behind every Base64 function of the system.
size_t Base64EncodeRaw(char* out, const void* data, size_t n);

std::wstring EncodeBase64(const unsigned char* data, int length);
std::string EncodeBase64A(const unsigned char* data, unsigned int length);
int DecodeBase64_len(const std::string& text);
int DecodeBase64(const std::string& text, char* out);

}  // namespace melodex
