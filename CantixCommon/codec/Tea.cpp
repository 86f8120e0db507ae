/*
 * Runs 16-round TEA over 8-byte blocks and builds padded, chained messages on top of it. A message
 * holds one header byte, 0 to 7 fill bytes, two random bytes, the payload and seven zero bytes.
 * Encryption picks the fill that makes the total a multiple of 8; decryption reads the fill length
 * back from the header and checks the zeros. Functions without a key parameter use one
 * process-wide key, kept here under a mutex. Both sides must agree on key and chaining mode, or
 * the zero check is what tells them apart.
 */
#include <CantixCommon/Tea.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

namespace melodex {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;
// The key every data file so far was written with (16 printable characters).
constexpr char kDefaultDataFileKey[] = "Nv#4rQ@cantix!9z";
static_assert(sizeof(kDefaultDataFileKey) == kDataFileKeySize + 1);

// Guards g_dataFileKey and g_keySet together, so that a reader cannot copy a half-replaced key.
std::mutex g_keyLock;
unsigned char g_dataFileKey[kDataFileKeySize] = {};
bool g_keySet = false;

uint32_t LoadBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void StoreBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

void Decrypt(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]) {
  uint32_t y = LoadBe32(in), z = LoadBe32(in + 4);
  const uint32_t k0 = LoadBe32(key), k1 = LoadBe32(key + 4), k2 = LoadBe32(key + 8), k3 = LoadBe32(key + 12);
  // The rounds run backwards, so sum starts where encryption ends: 16 * 0x9E3779B9 cut to 32 bits
  // is 0xE3779B90.
  uint32_t sum = kDelta * 16;
  for (int i = 0; i < 16; ++i) {
    z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    sum -= kDelta;
  }
  StoreBe32(out, y);
  StoreBe32(out + 4, z);
}

unsigned char RandomByte() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<unsigned char>(generator() >> 8);
}

}  // namespace

void GetDataFileKey(unsigned char key[kDataFileKeySize]) {
  std::lock_guard<std::mutex> hold(g_keyLock);
  if (g_keySet)
    std::memcpy(key, g_dataFileKey, kDataFileKeySize);
  else
    std::memcpy(key, kDefaultDataFileKey, kDataFileKeySize);
}

void SetDataFileKey(const unsigned char key[kDataFileKeySize]) {
  std::lock_guard<std::mutex> hold(g_keyLock);
  // Null puts the default key back in force.
  g_keySet = key != nullptr;
  if (key) std::memcpy(g_dataFileKey, key, kDataFileKeySize);
}

void TeaEncryptBlock(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]) {
  uint32_t y = LoadBe32(in), z = LoadBe32(in + 4);
  const uint32_t k0 = LoadBe32(key), k1 = LoadBe32(key + 4), k2 = LoadBe32(key + 8), k3 = LoadBe32(key + 12);
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    sum += kDelta;
    y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
  }
  StoreBe32(out, y);
  StoreBe32(out + 4, z);
}

void TeaDecryptBlock(const unsigned char in[8], unsigned char out[8]) {
  unsigned char key[kDataFileKeySize];
  GetDataFileKey(key);
  Decrypt(in, key, out);
}

// Ten bytes are fixed overhead, the rest rounds up: n = 5 gives 16 with one fill byte, n = 7 gives
// 24.
size_t TeaPaddedLength(size_t n) { return (n + 10 + 7) / 8 * 8; }

void TeaEncryptPadded(const unsigned char* plain, size_t n, const unsigned char key[16], unsigned char* out,
                      size_t* outLength) {
  TeaEncryptPaddedKeyed(plain, n, key, out, outLength, TeaChaining::kDouble);
}

void TeaEncryptPaddedKeyed(const unsigned char* plain, size_t n, const unsigned char key[16], unsigned char* out,
                           size_t* outLength, TeaChaining chaining) {
  const size_t pad = (8 - (n + 10) % 8) % 8;
  const size_t total = TeaPaddedLength(n);
  const bool twice = chaining == TeaChaining::kDouble;
  unsigned char prevCipher[8] = {}, prevPlain[8] = {};  // C(i-1), T(i-1)
  size_t pos = 0;                                        // position in the plain sequence
  // Random positions yield a new value on every call, so the loop below asks for each position
  // just once.
  auto plainByte = [&](size_t i) -> unsigned char {
    // The low three bits carry the fill length, the upper five are random.
    if (i == 0) return static_cast<unsigned char>((RandomByte() & 0xF8) | pad);
    if (i < 1 + pad + 2) return RandomByte();
    if (i < 1 + pad + 2 + n) return plain[i - (1 + pad + 2)];
    return 0;
  };
  for (size_t block = 0; block < total; block += 8) {
    unsigned char t[8], c[8];
    for (int j = 0; j < 8; ++j) t[j] = plainByte(pos++) ^ prevCipher[j];
    TeaEncryptBlock(t, key, c);
    if (twice)
      for (int j = 0; j < 8; ++j) c[j] ^= prevPlain[j];
    std::memcpy(out + block, c, 8);
    std::memcpy(prevCipher, c, 8);
    // Keeps t, the block after its XOR with the previous cipher block, because that is what
    // decryption recovers as x.
    std::memcpy(prevPlain, t, 8);
  }
  if (outLength) *outLength = total;
}

int TeaDecryptPadded(const unsigned char* cipher, size_t length, size_t* outLength, unsigned char* out) {
  unsigned char key[kDataFileKeySize];
  GetDataFileKey(key);
  return TeaDecryptPaddedKeyed(cipher, length, key, outLength, out, TeaChaining::kDouble);
}

int TeaDecryptPaddedKeyed(const unsigned char* cipher, size_t length, const unsigned char key[16],
                          size_t* outLength, unsigned char* out, TeaChaining chaining) {
  // On entry *outLength is the capacity of out. The buffers must not overlap: the previous cipher
  // block is read again after payload bytes have been written.
  if (!cipher || !key || !outLength || length % 8 != 0 || length < 16) return 0;
  const bool twice = chaining == TeaChaining::kDouble;

  // Frame block i: double chaining keeps x(i) = D(c(i) ^ x(i-1)), F(i) = x(i) ^ c(i-1); single chaining
  // F(i) = D(c(i)) ^ c(i-1). Both start from zero blocks.
  unsigned char x[8] = {}, frame[8];
  const unsigned char zero[8] = {};
  auto frameBlock = [&](size_t block) {
    const unsigned char* prevCipher = block == 0 ? zero : cipher + block - 8;
    unsigned char in[8];
    for (int j = 0; j < 8; ++j) in[j] = cipher[block + j] ^ (twice ? x[j] : 0);
    Decrypt(in, key, x);
    for (int j = 0; j < 8; ++j) frame[j] = x[j] ^ prevCipher[j];
  };
  frameBlock(0);
  const size_t pad = frame[0] & 7;
  // Only a 16-byte message with fill 7 fails here, as it would need 17 bytes.
  if (length < pad + 10) return 0;
  const size_t n = length - pad - 10;
  if (n > *outLength || (n && !out)) return 0;
  *outLength = n;

  for (size_t index = 0; index < length; ++index) {
    if (index != 0 && index % 8 == 0) frameBlock(index);
    const unsigned char byte = frame[index % 8];
    if (index < 1 + pad + 2) continue;
    // With length 24 and fill 3, n is 11: the payload is at 6 to 16, the zeros at 17 to 23. A
    // nonzero tail returns 0 after out has been filled, so callers must go by the result.
    if (index < 1 + pad + 2 + n)
      out[index - (1 + pad + 2)] = byte;
    else if (byte != 0)
      return 0;
  }
  return 1;
}

}  // namespace melodex
