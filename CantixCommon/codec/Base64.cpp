#include <CantixCommon/Base64.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Four characters of a group to its three bytes in one OR: each table holds a character's six bits already in
// place for a little-endian store of the group's bytes; a character outside the alphabet sets bit 24.
constexpr uint32_t kForeign = 1u << 24;
struct GroupTables {
  uint32_t v[4][256];
  constexpr GroupTables() : v() {
    for (int c = 0; c < 256; ++c) {
      const uint32_t d = DecodeTable().v[c];
      if (d == 64) {
        v[0][c] = v[1][c] = v[2][c] = v[3][c] = kForeign;
        continue;
      }
      v[0][c] = d << 2;
      v[1][c] = (d >> 4) | ((d & 15) << 12);
      v[2][c] = ((d >> 2) << 8) | ((d & 3) << 22);
      v[3][c] = d << 16;
    }
  }
};
constexpr GroupTables kGroups;

inline uint32_t Group(const unsigned char* in) {
  return kGroups.v[0][in[0]] | kGroups.v[1][in[1]] | kGroups.v[2][in[2]] | kGroups.v[3][in[3]];
}

#if defined(__x86_64__)
// 32 characters at a time with AVX2: the characters are checked and turned into their six bits through lookups by
// nibble, then packed into 24 bytes. Returns the characters taken (a multiple of 32); stops before the first
// block holding a character outside the alphabet, which the group loop then handles.
template <bool kWrite>
__attribute__((target("avx2"))) size_t Avx2Blocks(const unsigned char* in, size_t n, unsigned char* out) {
  // Per low nibble, the classes of high nibbles that make a character of the alphabet fail; per high nibble its
  // class: a character is in the alphabet when the two share no bit.
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character of each high nibble ('/' has its own entry) to get its value.
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                           -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  // Bytes 0-2, 4-6, 8-10 and 12-14 of each lane hold the groups after the two multiply-adds.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i lo = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lutLo, lo), _mm256_shuffle_epi8(lutHi, hi))) break;
    if constexpr (kWrite) {
      const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), hi));
      const __m256i values = _mm256_add_epi8(text, roll);
      // Pairs of six bits into twelve, pairs of twelve into 24, each group in one 32-bit word.
      const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
      const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
      const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, order), lanes);
      // 24 bytes: the output's room ends right after the decoded bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
      out += 24;
    }
  }
  return i;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// Takes the full groups of in[0, n) (n a multiple of 4) up to the first one holding a character outside the
// alphabet, writing their bytes to out unless kWrite is false; returns the characters taken. Each group stores
// four bytes, the fourth overwritten by the next group or the caller's terminator: the room Base64decode_len gives
// always has that byte.
template <bool kWrite>
size_t FullGroups(const unsigned char* in, size_t n, unsigned char* out) {
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) {
    i = Avx2Blocks<kWrite>(in, n, out);
    if constexpr (kWrite) out += i / 4 * 3;
  }
#endif
  for (; i < n; i += 4) {
    const uint32_t g = Group(in + i);
    if (g & kForeign) break;
    if constexpr (kWrite) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const uint32_t bytes = __builtin_bswap32(g);
#else
      const uint32_t bytes = g;
#endif
      std::memcpy(out, &bytes, 4);
      out += 3;
    }
  }
  return i;
}

// Decodes (or with out null only counts) the leading alphabet characters of text; returns their count. The text
// is read in blocks whose length strnlen bounds, so no group is read past the terminator, and a block is still in
// the cache when it is decoded.
template <bool kWrite>
size_t Leading(const char* text, unsigned char* out, size_t* written) {
  constexpr size_t kBlock = 16384;  // a multiple of 32: blocks of either loop never straddle two
  auto in = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  for (;;) {
    const size_t n = strnlen(text + i, kBlock);
    const size_t full = n / 4 * 4;
    size_t taken = 0;
    if constexpr (kWrite)
      taken = FullGroups<true>(in + i, full, out + i / 4 * 3);
    else
      taken = FullGroups<false>(in + i, full, nullptr);
    i += taken;
    if (taken < full || n < kBlock) break;
  }
  // The last, partial group: up to three alphabet characters (a single one yields nothing).
  size_t rest = 0;
  while (rest < 3 && kDecode.v[in[i + rest]] < 64) ++rest;
  if constexpr (kWrite) {
    unsigned char* o = out + i / 4 * 3;
    if (rest >= 2) {
      uint32_t g = (uint32_t{kDecode.v[in[i]]} << 18) | (uint32_t{kDecode.v[in[i + 1]]} << 12);
      if (rest == 3) g |= uint32_t{kDecode.v[in[i + 2]]} << 6;
      *o++ = static_cast<unsigned char>(g >> 16);
      if (rest == 3) *o++ = static_cast<unsigned char>(g >> 8);
    }
    *written = static_cast<size_t>(o - out);
  }
  return i + rest;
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
  const size_t k = text ? Leading<false>(text, nullptr, nullptr) : 0;
  return static_cast<int>((k + 3) / 4 * 3 + 1);
}

int Base64decode(char* out, const char* text) {
  if (!text) {
    out[0] = '\0';
    return 0;
  }
  size_t n = 0;
  Leading<true>(text, reinterpret_cast<unsigned char*>(out), &n);
  out[n] = '\0';
  return static_cast<int>(n);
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
