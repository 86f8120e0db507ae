/*
 * Enciphers and deciphers buffers in place with a 16-round cipher built like DES, but with its own
 * round-key selection, S-boxes and byte order, so a standard DES library cannot read its output.
 * Schedule turns eight key bytes into round keys, CryptBlock takes one 8-byte block through the
 * rounds, and CryptBuffer repeats that over the buffer. The exported functions differ in
 * direction, in the keys they take and in the number of passes. They share no mutable state and
 * return 0 in every case, also when null arguments make them do nothing.
 */
#include <CantixCommon/Des.h>

#include <cstddef>
#include <cstdint>

namespace melodex {
namespace {

// Bit n (1-based) of a w-bit value is its n-th bit from the top, as DES numbers them.
template <size_t N>
uint64_t Permute(uint64_t in, int inBits, const unsigned char (&table)[N]) {
  // Builds the result from the top down, one table entry per output bit, and leaves it
  // right-aligned in N bits. With kIP the first entry is 58, so input bit 58 of 64 is fetched by a
  // shift of 6 and ends up as the top output bit.
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

constexpr unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr unsigned char kIPInverse[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                          38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                          36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                          34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                  12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                  22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Entries 1-24 of PC-2 (from C), then the system's own selection from D (bits 29-56 of C and D together).
// Stored lyric data depends on these values: never change them.
constexpr unsigned char kRoundKeySelect[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    30, 49, 45, 35, 38, 50, 40, 44, 32, 33, 29, 48, 37, 39, 52, 34, 36, 42, 31, 43, 41, 55, 47, 46};
// The shifts add up to 28, the width of each key half, so both halves are back at their starting
// position after the last round.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// The system's own S-boxes, indexed directly by the 6-bit group. Stored lyric data depends on them: never
// change them.
constexpr unsigned char kSBox[8][64] = {
    {1,  14, 10, 11, 12, 4, 3,  2, 5,  6,  8,  9,  15, 13, 7,  0, 12, 3, 14, 11, 7, 0,
     8,  1,  2,  9,  15, 5, 13, 4, 6,  10, 0,  10, 6,  11, 12, 14, 5, 13, 15, 4,  9, 8,
     7,  2,  1,  3,  12, 6, 7,  15, 8, 5,  10, 1,  0,  11, 13, 14, 4, 9,  3,  2},
    {12, 10, 8,  1, 2,  3, 6, 0,  7,  9, 4,  13, 5, 15, 11, 14, 14, 15, 12, 1,  8, 11,
     5,  2,  13, 4, 3,  0, 9, 6,  7,  10, 5, 2,  15, 6, 8,  12, 11, 9,  0,  14, 3, 7,
     1,  13, 10, 4, 4,  10, 1, 0, 8, 9,  13, 5, 14, 3,  15, 11, 6,  7,  12, 2},
    {15, 1, 3,  5, 12, 4,  0,  14, 13, 7, 9, 6,  2,  11, 8,  10, 3, 2, 1,  8, 5, 12,
     4,  15, 0, 7, 14, 11, 10, 6,  9,  13, 11, 10, 13, 0,  14, 7, 8,  3, 2, 6, 12, 15,
     9,  1,  4, 5, 4,  12, 3,  14, 1,  11, 13, 10, 9,  5,  15, 6, 2,  8, 7, 0},
    {3, 13, 14, 9, 8,  15, 12, 10, 6, 7,  2, 4, 1,  11, 0, 5,  15, 1,  14, 9, 8, 12,
     2, 7,  0,  6, 11, 5,  3,  10, 13, 4, 0, 3, 7,  11, 15, 13, 10, 5, 1,  14, 12, 8,
     9, 4,  6,  2, 7,  15, 4,  14, 9, 1,  2, 10, 5, 11, 6, 0,  13, 8,  12, 3},
    {1,  12, 14, 9, 8,  3,  4,  5, 10, 11, 0, 15, 13, 6, 2,  7,  11, 14, 15, 5, 0, 3,
     13, 1,  10, 2, 9,  6,  7,  12, 4,  8, 14, 4,  7,  9, 3,  11, 13, 15, 10, 8, 12, 5,
     0,  2,  6,  1, 1,  11, 9,  3,  10, 12, 15, 7, 14, 13, 4, 2, 5,  0,  8,  6},
    {0,  4, 9, 2,  10, 12, 6,  7,  14, 5, 11, 1, 15, 8, 3, 13, 5, 2, 4,  11, 3, 13,
     15, 14, 9, 8,  6,  7,  10, 0,  12, 1, 1,  15, 2, 12, 0, 14, 10, 7, 8, 6,  11, 9,
     13, 4,  5, 3,  6,  3,  12, 11, 7,  13, 1, 2, 0, 4,  15, 10, 8, 14, 9,  5},
    {10, 13, 5,  0, 8, 3, 9,  7,  11, 6,  2, 1, 12, 14, 4, 15, 1, 8,  12, 15, 10, 0,
     3,  4,  13, 7, 6, 14, 9, 11, 2,  5,  2, 13, 1,  10, 0, 15, 3, 7,  12, 14, 8, 11,
     9,  6,  4,  5, 10, 15, 7, 9,  14, 0,  2, 1, 8,  13, 3, 6,  12, 4, 11, 5},
    {10, 9, 15, 6, 7,  11, 3,  14, 4, 0,  5,  12, 1,  2, 8,  13, 13, 8, 7,  15, 3, 1,
     4,  5, 10, 11, 12, 2, 9,  0,  14, 6, 4,  14, 10, 12, 9, 8,  3,  5, 1,  13, 0, 2,
     15, 11, 7, 6,  14, 12, 13, 2,  0,  3, 4,  1,  9,  11, 15, 7, 10, 8, 6,  5}};

// Kept in enciphering order; CryptBlock reads them backwards to decipher.
struct RoundKeys {
  uint64_t k[16];  // 48 bits each
};

uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Reads two little-endian words, the first one as the high half. Bytes 01 02 03 04 05 06 07 08
// become 0x0403020108070605, where standard DES would read 0x0102030405060708. StoreBlock must
// mirror this exactly.
uint64_t LoadBlock(const unsigned char* p) { return (uint64_t{LoadLe32(p)} << 32) | LoadLe32(p + 4); }

void StoreBlock(unsigned char* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v >> 32));
  StoreLe32(p + 4, static_cast<uint32_t>(v));
}

// Reads exactly eight bytes, so a key must have at least that many. kPC1 lists no multiple of 8,
// which means the lowest bit of each key byte has no effect: keys that differ only there give the
// same round keys.
RoundKeys Schedule(const unsigned char* key) {
  const uint64_t cd = Permute(LoadBlock(key), 64, kPC1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xFFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0xFFFFFFF;
  RoundKeys keys;
  for (int i = 0; i < 16; ++i) {
    const int s = kShifts[i];
    // A rotation within 28 bits; the mask drops the bits that wrapped round to the low end and
    // would otherwise stay above bit 27.
    c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF;
    keys.k[i] = Permute((uint64_t{c} << 28) | d, 56, kRoundKeySelect);
  }
  return keys;
}

// Widens the half block to 48 bits, mixes in the round key, and replaces each 6-bit group with 4
// bits, giving 32 bits again. Box 0 takes the top group (shift 42) and box 7 the lowest (shift 0).
// The group is the plain index: the value 2 in box 0 gives 10, with no row and column split as in
// standard DES.
uint32_t Feistel(uint32_t r, uint64_t roundKey) {
  const uint64_t x = Permute(r, 32, kE) ^ roundKey;
  uint32_t s = 0;
  for (int box = 0; box < 8; ++box) s = (s << 4) | kSBox[box][(x >> (42 - 6 * box)) & 63];
  return static_cast<uint32_t>(Permute(s, 32, kP));
}

void CryptBlock(unsigned char* block, const RoundKeys& keys, bool decipher) {
  const uint64_t v = Permute(LoadBlock(block), 64, kIP);
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (int i = 0; i < 16; ++i) {
    // Deciphering is the same computation with the round keys taken from 15 down to 0.
    const uint32_t next = l ^ Feistel(r, keys.k[decipher ? 15 - i : i]);
    l = r;
    r = next;
  }
  // The halves are joined with r first, which undoes the last swap. Without this, running the same
  // rounds with reversed keys would not restore the block.
  StoreBlock(block, Permute((uint64_t{r} << 32) | l, 64, kIPInverse));
}

// Each block is handled on its own, with no chaining. Bytes after the last whole block stay as
// they are: of 20 bytes, 16 are changed and 4 are left, so callers who need everything covered
// must pad to a multiple of 8.
void CryptBuffer(unsigned char* data, size_t length, const RoundKeys& keys, bool decipher) {
  for (size_t offset = 0; offset + 8 <= length; offset += 8) CryptBlock(data + offset, keys, decipher);
}

}  // namespace

int des(unsigned char* data, const unsigned char* key, int length) {
  if (data && key && length > 0) CryptBuffer(data, static_cast<size_t>(length), Schedule(key), false);
  return 0;
}

int Ddes(unsigned char* data, const unsigned char* key, int length) {
  if (data && key && length > 0) CryptBuffer(data, static_cast<size_t>(length), Schedule(key), true);
  return 0;
}

// Makes one full pass over the buffer per key, from first to last. Null entries are skipped, so
// DdesN must get the same list with the same gaps.
int desN(unsigned char* data, const unsigned char* const* keys, unsigned int keyCount, unsigned int length) {
  if (!data || !keys) return 0;
  for (unsigned int i = 0; i < keyCount; ++i)
    if (keys[i]) CryptBuffer(data, length, Schedule(keys[i]), false);
  return 0;
}

int DdesN(unsigned char* data, const unsigned char* const* keys, unsigned int keyCount, unsigned int length) {
  if (!data || !keys) return 0;
  // Undoes the passes of desN last key first. The test comes before the decrement takes effect, so
  // a count of 3 visits 2, 1, 0 and a count of 0 visits nothing, without unsigned wraparound.
  for (unsigned int i = keyCount; i-- > 0;)
    if (keys[i]) CryptBuffer(data, length, Schedule(keys[i]), true);
  return 0;
}

// Applies one single key repeat times, so the schedule is computed once. Ddes3 needs the same
// repeat to restore the data.
int des3(unsigned char* data, const unsigned char* key, unsigned int repeat, unsigned int length) {
  if (!data || !key || repeat == 0) return 0;
  const RoundKeys keys = Schedule(key);
  for (unsigned int i = 0; i < repeat; ++i) CryptBuffer(data, length, keys, false);
  return 0;
}

int Ddes3(unsigned char* data, const unsigned char* key, unsigned int repeat, unsigned int length) {
  if (!data || !key || repeat == 0) return 0;
  const RoundKeys keys = Schedule(key);
  for (unsigned int i = 0; i < repeat; ++i) CryptBuffer(data, length, keys, true);
  return 0;
}

}  // namespace melodex
