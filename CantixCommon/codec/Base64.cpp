#include <CantixCommon/Base64.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 64 marks a character outside the alphabet.
struct DecodeTable {
  unsigned char v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = 64;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
};
constexpr DecodeTable kDecode;

// Two output characters per 12 input bits, so a 3-byte group costs two lookups.
struct PairTable {
  char v[4096][2];
  constexpr PairTable() : v() {
    for (int i = 0; i < 4096; ++i) {
      v[i][0] = kAlphabet[i >> 6];
      v[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

size_t EncodeInto(char* out, const unsigned char* in, size_t n) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t g = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, kPairs.v[g >> 12], 2);
    std::memcpy(o + 2, kPairs.v[g & 0xFFF], 2);
  }
  if (n - i == 1) {
    const uint32_t g = uint32_t{in[i]} << 16;
    *o++ = kAlphabet[g >> 18];
    *o++ = kAlphabet[(g >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    const uint32_t g = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    *o++ = kAlphabet[g >> 18];
    *o++ = kAlphabet[(g >> 12) & 63];
    *o++ = kAlphabet[(g >> 6) & 63];
    *o++ = '=';
  }
  return static_cast<size_t>(o - out);
}

size_t LeadingAlphabet(const char* text) {
  auto p = reinterpret_cast<const unsigned char*>(text);
  size_t k = 0;
  while (kDecode.v[p[k]] < 64) ++k;  // the terminator is outside the alphabet
  return k;
}

}  // namespace

extern "C" {

int Base64encode_len(int n) { return (n + 2) / 3 * 4 + 1; }

int Base64encode(char* out, const char* data, int n) {
  const size_t written = n > 0 ? EncodeInto(out, reinterpret_cast<const unsigned char*>(data), n) : 0;
  out[written] = '\0';
  return static_cast<int>(written + 1);
}

int Base64decode_len(const char* text) {
  const size_t k = text ? LeadingAlphabet(text) : 0;
  return static_cast<int>((k + 3) / 4 * 3 + 1);
}

int Base64decode(char* out, const char* text) {
  if (!text) {
    out[0] = '\0';
    return 0;
  }
  auto in = reinterpret_cast<const unsigned char*>(text);
  const size_t k = LeadingAlphabet(text);
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  size_t i = 0;
  for (; i + 4 <= k; i += 4) {
    const uint32_t g = (uint32_t{kDecode.v[in[i]]} << 18) | (uint32_t{kDecode.v[in[i + 1]]} << 12) |
                       (uint32_t{kDecode.v[in[i + 2]]} << 6) | kDecode.v[in[i + 3]];
    *o++ = static_cast<unsigned char>(g >> 16);
    *o++ = static_cast<unsigned char>(g >> 8);
    *o++ = static_cast<unsigned char>(g);
  }
  const size_t rest = k - i;  // a single left-over character yields nothing
  if (rest >= 2) {
    uint32_t g = (uint32_t{kDecode.v[in[i]]} << 18) | (uint32_t{kDecode.v[in[i + 1]]} << 12);
    if (rest == 3) g |= uint32_t{kDecode.v[in[i + 2]]} << 6;
    *o++ = static_cast<unsigned char>(g >> 16);
    if (rest == 3) *o++ = static_cast<unsigned char>(g >> 8);
  }
  *o = 0;
  return static_cast<int>(o - reinterpret_cast<unsigned char*>(out));
}

}  // extern "C"

namespace melodex {

size_t Base64EncodeRaw(char* out, const void* data, size_t n) {
  return data && out ? EncodeInto(out, static_cast<const unsigned char*>(data), n) : 0;
}

std::string EncodeBase64A(const unsigned char* data, unsigned int length) {
  if (!data || length == 0) return std::string();
  std::string out((static_cast<size_t>(length) + 2) / 3 * 4, '\0');
  out.resize(EncodeInto(out.data(), data, length));
  return out;
}

std::wstring EncodeBase64(const unsigned char* data, int length) {
  if (length <= 0) return std::wstring();
  const std::string text = EncodeBase64A(data, static_cast<unsigned int>(length));
  return std::wstring(text.begin(), text.end());
}

int DecodeBase64_len(const std::string& text) { return Base64decode_len(text.c_str()); }

int DecodeBase64(const std::string& text, char* out) { return Base64decode(out, text.c_str()); }

}  // namespace melodex
