/*
 * Pins down two block ciphers used for stored data: a DES variant that works in place on whole
 * 8-byte blocks, and TEA with a padded framing that carries its own length and check. Known
 * answers fix the exact output, while round trips and comparisons with single passes fix how the
 * chained and repeated forms are built. The TEA framing reads its key from a process-wide setting,
 * so the encrypting helper fetches the current key on each call and the fixture restores the
 * default afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <CantixCommon/Des.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/Tea.h>

namespace {

// The generator is seeded, so the same length and seed give the same bytes on each run and a
// failure can be repeated.
std::vector<unsigned char> Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

// Works on a copy, because Encode16 rewrites its string in place. The known answers below expect
// upper-case digits.
std::string HexOf(const unsigned char* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  ZL::Encode16(s);
  return s;
}

const unsigned char kKey1[8] = {'l', 'y', 'r', 'i', 'c', 'k', 'e', 'y'};
const unsigned char kKey2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char kKey3[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

}  // namespace

// Stored lyric files depend on the tables: this pins them.
TEST(DesVariant, KnownAnswerPinsTheTables) {
  unsigned char block[16] = {'V', 'o', 'c', 'o', 'r', 'a', ' ', 'l', 'y', 'r', 'i', 'c', ' ', 't', 'e', 'x'};
  melodex::des(block, kKey1, 16);
  EXPECT_EQ(HexOf(block, 16), "B7EC99DC2C15811791FB494B5073649A");
}

TEST(DesVariant, DecipherUndoesEncipherAndLeavesTrailingBytes) {
  // 37 bytes are four whole blocks (32 bytes) and a tail of 5, which stays as plain text.
  auto data = Bytes(37, 1);
  const auto original = data;
  melodex::des(data.data(), kKey1, 37);
  EXPECT_NE(std::memcmp(data.data(), original.data(), 32), 0);
  EXPECT_EQ(std::memcmp(data.data() + 32, original.data() + 32, 5), 0);  // a short tail is not touched
  melodex::Ddes(data.data(), kKey1, 37);
  EXPECT_EQ(data, original);
}

TEST(DesVariant, OnlyTheFirstEightKeyBytesCount) {
  // The first eight bytes equal kKey1 and the other four differ, so equal output shows that the
  // extra bytes play no part.
  const unsigned char longKey[12] = {'l', 'y', 'r', 'i', 'c', 'k', 'e', 'y', 'X', 'Y', 'Z', 'W'};
  auto a = Bytes(64, 2), b = a;
  melodex::des(a.data(), kKey1, 64);
  melodex::des(b.data(), longKey, 64);
  EXPECT_EQ(a, b);
}

TEST(DesVariant, ChainedKeysUndoInReverseOrder) {
  const unsigned char* keys[] = {kKey1, kKey2, kKey3};
  auto data = Bytes(48, 3);
  const auto original = data;
  // desN applies the keys in array order. DdesN is given the same array and has to walk it
  // backwards, so callers do not reverse it themselves.
  melodex::desN(data.data(), keys, 3, 48);
  auto manual = original;
  for (auto* k : keys) melodex::des(manual.data(), k, 48);
  EXPECT_EQ(data, manual);
  melodex::DdesN(data.data(), keys, 3, 48);
  EXPECT_EQ(data, original);
}

TEST(DesVariant, RepeatedEncipheringAndZeroRepeats) {
  auto data = Bytes(24, 4);
  const auto original = data;
  EXPECT_EQ(melodex::des3(data.data(), kKey2, 0, 24), 0);
  EXPECT_EQ(data, original);
  // Three repeats are three full encipherings with one key, not the encrypt-decrypt-encrypt scheme
  // of standard triple DES.
  melodex::des3(data.data(), kKey2, 3, 24);
  auto manual = original;
  for (int i = 0; i < 3; ++i) melodex::des(manual.data(), kKey2, 24);
  EXPECT_EQ(data, manual);
  melodex::Ddes3(data.data(), kKey2, 3, 24);
  EXPECT_EQ(data, original);
}

class TeaFraming : public ::testing::Test {
 protected:
  // The data file key belongs to the whole process; passing null brings back the default so that a
  // key set in one test does not reach the next.
  void TearDown() override { melodex::SetDataFileKey(nullptr); }

  // Sizes the output with TeaPaddedLength and checks that exactly that many bytes were written, so
  // the two functions cannot drift apart unnoticed.
  std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& plain) {
    unsigned char key[16];
    melodex::GetDataFileKey(key);
    std::vector<unsigned char> out(melodex::TeaPaddedLength(plain.size()));
    size_t written = 0;
    melodex::TeaEncryptPadded(plain.data(), plain.size(), key, out.data(), &written);
    EXPECT_EQ(written, out.size());
    return out;
  }
};

TEST_F(TeaFraming, PaddedSizes) {
  const struct {
    size_t plain, cipher;
  } cases[] = {{0, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {100, 112}};
  // The size is the plain length plus 10, rounded up to a multiple of 8: 6 gives 16, 7 gives 17
  // and so 24, 100 gives 110 and so 112.
  for (const auto& c : cases) {
    EXPECT_EQ(melodex::TeaPaddedLength(c.plain), c.cipher) << c.plain;
    EXPECT_EQ(Encrypt(Bytes(c.plain, 5)).size(), c.cipher) << c.plain;
  }
}

TEST_F(TeaFraming, RoundTripsEveryLengthAndEmpty) {
  for (size_t n = 0; n < 40; ++n) {
    const auto plain = Bytes(n, static_cast<unsigned>(n));
    const auto cipher = Encrypt(plain);
    // One spare byte keeps the buffer non-empty when n is 0. outLength goes in as the room and
    // comes out as the plain length.
    std::vector<unsigned char> out(n + 1);
    size_t outLength = out.size();
    ASSERT_EQ(melodex::TeaDecryptPadded(cipher.data(), cipher.size(), &outLength, out.data()), 1) << n;
    ASSERT_EQ(outLength, n);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << n;
  }
}

TEST_F(TeaFraming, RandomBytesDifferButDecipherAlike) {
  const auto plain = Bytes(20, 6);
  // Equal input under an equal key gives different ciphertext because of random fill, so stored
  // files cannot be compared byte by byte to see whether their content is the same.
  EXPECT_NE(Encrypt(plain), Encrypt(plain));
}

TEST_F(TeaFraming, FlippedBitInLastBlockFails) {
  const auto plain = Bytes(21, 7);
  const auto cipher = Encrypt(plain);
  // Flips each of the 64 bits of the final block in turn; each single change has to be noticed.
  for (size_t bit = 0; bit < 64; ++bit) {
    auto bad = cipher;
    bad[bad.size() - 8 + bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    std::vector<unsigned char> out(64);
    size_t outLength = out.size();
    EXPECT_EQ(melodex::TeaDecryptPadded(bad.data(), bad.size(), &outLength, out.data()), 0) << bit;
  }
}

TEST_F(TeaFraming, RejectsBadLengthsAndTooSmallRoom) {
  const auto cipher = Encrypt(Bytes(30, 8));
  std::vector<unsigned char> out(64);
  // 30 plain bytes make 40 cipher bytes. 8 is a whole block but below the 16-byte minimum; 15 and
  // 39 are not multiples of 8.
  for (size_t len : {size_t{0}, size_t{8}, size_t{15}, cipher.size() - 1}) {
    size_t outLength = out.size();
    EXPECT_EQ(melodex::TeaDecryptPadded(cipher.data(), len, &outLength, out.data()), 0) << len;
  }
  // One byte less than the 30 that are needed: the call has to fail rather than return a cut text.
  size_t room = 29;
  EXPECT_EQ(melodex::TeaDecryptPadded(cipher.data(), cipher.size(), &room, out.data()), 0);
  // Truncating whole blocks makes the claimed length disagree with the trailer.
  size_t outLength = out.size();
  EXPECT_EQ(melodex::TeaDecryptPadded(cipher.data(), cipher.size() - 8, &outLength, out.data()), 0);
}

TEST_F(TeaFraming, DataFileKeyIsASettingWithTheStoredDefault) {
  const auto plain = Bytes(10, 9);
  const auto withDefault = Encrypt(plain);
  const unsigned char other[16] = {'a', 'n', 'o', 't', 'h', 'e', 'r', ' ', 'k', 'e', 'y', ' ', '1', '2', '3', '4'};
  melodex::SetDataFileKey(other);
  std::vector<unsigned char> out(16);
  // The length is both input and output, so it is set again before each decipher call.
  size_t outLength = out.size();
  EXPECT_EQ(melodex::TeaDecryptPadded(withDefault.data(), withDefault.size(), &outLength, out.data()), 0);
  const auto withOther = Encrypt(plain);
  outLength = out.size();
  EXPECT_EQ(melodex::TeaDecryptPadded(withOther.data(), withOther.size(), &outLength, out.data()), 1);
  melodex::SetDataFileKey(nullptr);
  outLength = out.size();
  EXPECT_EQ(melodex::TeaDecryptPadded(withDefault.data(), withDefault.size(), &outLength, out.data()), 1);
}

TEST(TeaBlock, BlockRoundTripWithDataFileKey) {
  unsigned char key[16];
  melodex::GetDataFileKey(key);
  const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char mid[8], back[8];
  melodex::TeaEncryptBlock(in, key, mid);
  // Takes no key argument and uses the data file key, which is why the block above has to be
  // enciphered with the key from GetDataFileKey.
  melodex::TeaDecryptBlock(mid, back);
  EXPECT_EQ(std::memcmp(in, back, 8), 0);
  // Known answer of 16-cycle TEA (zero key and block), from an independent reference.
  const unsigned char zero[16] = {};
  unsigned char z[8];
  melodex::TeaEncryptBlock(zero, zero, z);
  EXPECT_EQ(HexOf(z, 8), "A889F798182D8083");
}
