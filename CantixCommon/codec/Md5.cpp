/*
 * Computes MD5 digests of memory, files and wide text. Md5Init, any number of Md5Update calls and
 * Md5Final work on one caller-owned context, in that order; the update buffers partial blocks and
 * passes whole 64-byte blocks to Md5Blocks. The convenience functions wrap this sequence. Digests
 * come back as 16 raw bytes, not hex digits, except from GetURLHash16Encoded, which encodes them
 * as text.
 */
#include <CantixCommon/Md5.h>

#include <cstdio>
#include <cstring>

#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <win/file.h>

namespace melodex {
namespace {

inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// memcpy allows any alignment, so Md5Blocks can read straight from the caller's data.
inline uint32_t LoadLe32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(unsigned char* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The round functions in the forms that need the fewest dependent operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two masked terms have no bit in common, so the addition gives the same result as the usual
// OR.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements without braces, so it must stand as a full statement and not as the
// body of an unbraced if or loop. The argument a is modified, and callers rotate the roles of the
// four variables from step to step.
#define MD5_STEP(f, a, b, c, d, m, t, s) \
  a += f(b, c, d) + (m) + (t);           \
  a = Rotl(a, s) + (b)

}  // namespace

// Expects blocks to count 64-byte blocks, not bytes. The state is worked on in locals and written
// back once at the end; a count of zero leaves it unchanged.
void Md5Blocks(uint32_t state[4], const unsigned char* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
    // The values from before the block are added back after its 64 steps, as MD5 requires; they
    // also chain one block to the next.
    const uint32_t aa = a, bb = b, cc = c, dd = d;
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->bits = 0;
  context->fill = 0;
}

// Between calls fill stays below 64, and Md5Final depends on that. With 60 bytes buffered and 10
// new ones, 4 complete the block, which is processed at once, and the other 6 start the next
// buffer.
void Md5Update(Md5Context* context, const void* data, size_t n) {
  auto p = static_cast<const unsigned char*>(data);
  // Counts bits, hence the shift by 3; the total wraps modulo 2^64, as MD5 defines it.
  context->bits += static_cast<uint64_t>(n) << 3;
  if (context->fill) {
    size_t take = 64 - context->fill;
    if (take > n) take = n;
    std::memcpy(context->buffer + context->fill, p, take);
    context->fill += static_cast<uint32_t>(take);
    p += take;
    n -= take;
    // The new data did not complete the block, so all of it is now in the buffer and nothing is
    // left to process.
    if (context->fill < 64) return;
    Md5Blocks(context->state, context->buffer, 1);
    context->fill = 0;
  }
  if (n >= 64) {
    // Whole blocks are processed where they lie, without a copy through the buffer.
    Md5Blocks(context->state, p, n / 64);
    p += n & ~size_t{63};
    n &= 63;
  }
  if (n) {
    std::memcpy(context->buffer, p, n);
    context->fill = static_cast<uint32_t>(n);
  }
}

void Md5Final(Md5Context* context, unsigned char digest[16]) {
  unsigned char tail[128] = {0x80};
  // Taken before the padding goes in, because Md5Update adds the padding to the count as well.
  const uint64_t bits = context->bits;
  // Pads to 56 bytes within a block, leaving 8 for the length. A fill of 3 needs 53 bytes and a
  // fill of 55 needs 1. A fill of 56 has no space left for the length, so it takes 64 and runs
  // into a further block. At least the 0x80 byte is added each time.
  const size_t pad = (context->fill < 56 ? 56 : 120) - context->fill;
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
  Md5Update(context, tail, pad);
  Md5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
  // Clears the context, so it needs Md5Init before it can be used again.
  std::memset(context, 0, sizeof(*context));
}

// The digest comes before the length in the parameter list, unlike the order in Md5Update.
void Md5Digest(const void* data, unsigned char digest[16], size_t n) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data, n);
  Md5Final(&context, digest);
}

// An empty string means a null path or a file that could not be opened. An empty file still gives
// 16 bytes, the digest of no data.
std::string GetFileHashKey(const wchar_t* path) {
  if (!path) return std::string();
  FILE* file = _wfopen(path, L"rb");
  if (!file) return std::string();
  Md5Context context;
  Md5Init(&context);
  // The size is a multiple of 64, so full reads go to Md5Blocks without being buffered again.
  unsigned char buffer[64 * 1024];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) Md5Update(&context, buffer, got);
  std::fclose(file);
  unsigned char digest[16];
  Md5Final(&context, digest);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

std::string MD5Hash(const std::string& data) {
  unsigned char digest[16];
  Md5Digest(data.data(), digest, data.size());
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// Hashes the text as UTF-16LE, so the digest does not depend on the width of wchar_t. The result
// has 16 wide characters, each holding one digest byte from 0 to 255.
std::wstring MD5Hash(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (wchar_t ch : text) {
    uint32_t c = static_cast<uint32_t>(ch);
    auto put = [&bytes](uint32_t u) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    if (c > 0xFFFF && c <= 0x10FFFF) {  // one code point here, a surrogate pair on the wire
      // For U+1F600 the remainder is 0xF600, which gives the units 0xD83D and 0xDE00 and so the
      // bytes 3D D8 00 DE.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  unsigned char digest[16];
  Md5Digest(bytes.data(), digest, bytes.size());
  return std::wstring(digest, digest + 16);
}

std::wstring GetURLHash16Encoded(const std::wstring& text) {
  std::string digest;
  // Each wide character holds a single byte, so narrowing loses nothing and restores the raw
  // digest for Encode16.
  for (wchar_t ch : MD5Hash(text)) digest.push_back(static_cast<char>(ch));
  ZL::Encode16(digest);
  return std::wstring(digest.begin(), digest.end());
}

}  // namespace melodex
