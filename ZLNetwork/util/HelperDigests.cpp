/*
 * Digest and encoding helpers: SHA-1, MD5 as hex text, and a Base64 form with an alphabet of its
 * own. Sha1 feeds whole blocks and then a padded tail to Sha1Block, which carries the state in h
 * from block to block. The decoders write their output only after the entire input has been
 * accepted.
 */
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/HelperDigests.h>
#include <ZLNetwork/MD5.h>
#include <string.h>

#include <vector>

namespace ZLNetwork {

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers here use 1, 5 and 30.
uint32_t Rotl(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

void Sha1Block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  // Words are read high byte first. Each byte is widened to unsigned before its shift, because
  // shifting a promoted int by 24 could reach the sign bit.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
  for (int i = 16; i < 80; ++i)
    w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// The library's own order of the 64 characters.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";

}  // namespace

void Sha1(const void* data, size_t length, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t whole = length / 64 * 64;
  for (size_t i = 0; i < whole; i += 64)
    Sha1Block(h, p + i);
  // Room for two blocks, as the padding may not fit behind the remaining bytes.
  uint8_t tail[128] = {};
  size_t rest = length - whole;
  if (rest)
    memcpy(tail, p + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes: a rest of 55 makes exactly 64 and one block,
  // a rest of 56 makes 65 and two.
  size_t blocks = rest + 9 > 64 ? 2 : 1;
  // Widened before the multiplication, which could otherwise overflow a 32-bit size_t.
  uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i)
    tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t b = 0; b < blocks; ++b)
    Sha1Block(h, tail + 64 * b);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
}

std::string Sha1Hex(const void* data, size_t length) {
  uint8_t digest[20];
  Sha1(data, length, digest);
  return Hex(digest, 20);
}

std::string Md5Hex(const void* data, size_t length) {
  MD5Context context;
  MD5Init(&context);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The incremental form takes 32-bit lengths.
  while (length > 0) {
    unsigned piece = length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length);
    MD5Update(&context, p, piece);
    p += piece;
    length -= piece;
  }
  unsigned char digest[16];
  MD5Final(&context, digest);
  return Hex(digest, 16);
}

bool Md5HexToBytes(const std::string& hex, uint8_t digest[16]) {
  if (hex.size() != 32)
    return false;
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    int high = CHelper::HexDigitValue(hex[2 * i]), low = CHelper::HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  memcpy(digest, bytes, 16);
  return true;
}

// Output is not interchangeable with standard Base64, since the digits come first in kAlphabet.
// The single byte 0xFF gives the indexes 63 and 48 and two pads: "_m==".
std::string OwnBase64Encode(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = uint32_t{p[i]} << 16;
    if (i + 1 < length)
      group |= uint32_t{p[i + 1]} << 8;
    if (i + 2 < length)
      group |= p[i + 2];
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(i + 1 < length ? kAlphabet[group >> 6 & 63] : '=');
    out.push_back(i + 2 < length ? kAlphabet[group & 63] : '=');
  }
  return out;
}

// The length must be a multiple of 4, so padding is required. Empty text decodes to an empty
// string and succeeds.
bool OwnBase64Decode(const std::string& text, std::string* out) {
  if (text.size() % 4 != 0)
    return false;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int pads = 0;
    for (int j = 0; j < 4; ++j) {
      char ch = text[i + j];
      // strchr also finds the terminator of kAlphabet, so a zero byte in the text has to be kept
      // away from it.
      const char* at = ch ? strchr(kAlphabet, ch) : nullptr;
      // Padding only at the end of the last group.
      if (ch == '=' && i + 4 == text.size() && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++pads;
        group <<= 6;
        continue;
      }
      // Once a pad has been seen, no further character of the alphabet is accepted.
      if (!at || pads)
        return false;
      group = group << 6 | static_cast<uint32_t>(at - kAlphabet);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    // Each pad takes one byte off the group's three: "_m==" has two pads and yields only 0xFF.
    if (pads < 2)
      bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pads < 1)
      bytes.push_back(static_cast<char>(group & 0xFF));
  }
  out->swap(bytes);
  return true;
}

}  // namespace ZLNetwork
