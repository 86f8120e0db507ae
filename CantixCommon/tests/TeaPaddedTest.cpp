// The keyed framing in both chainings: sizes, round trips, tampering, and files written by earlier builds.
#include <CantixCommon/Tea.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using melodex::TeaChaining;
using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

Bytes Encrypt(const Bytes& plain, TeaChaining chaining, const unsigned char* key = kKey) {
  // Framing adds at most 17 bytes, as when 7 plain bytes become 24; written then gives the size
  // really used.
  Bytes out(plain.size() + 17);
  size_t written = 0;
  melodex::TeaEncryptPaddedKeyed(plain.data(), plain.size(), key, out.data(), &written, chaining);
  out.resize(written);
  return out;
}

// The plain bytes, or nothing with *ok false.
Bytes Decrypt(const Bytes& cipher, TeaChaining chaining, bool* ok, const unsigned char* key = kKey) {
  // The extra byte gives out some storage even when cipher is empty.
  Bytes out(cipher.size() + 1);
  // Goes in as the room in out and comes back as the length of the plaintext.
  size_t length = out.size();
  *ok = melodex::TeaDecryptPaddedKeyed(cipher.data(), cipher.size(), key, &length, out.data(), chaining) == 1;
  // An empty result is also what an empty plaintext gives, so callers must look at ok to tell the
  // two apart.
  out.resize(*ok ? length : 0);
  return out;
}

// Neighbouring bytes differ, starting 11, 48, 85, and since 37 is odd the sequence repeats only
// after 256 bytes, so misplaced blocks show up in a comparison.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i * 37 + 11);
  return b;
}

const struct {
  const char* name;
  TeaChaining chaining;
} kChainings[] = {{"double", TeaChaining::kDouble}, {"single", TeaChaining::kSingle}};

TEST(TeaPadded, SizesAndRoundTripsInBothChainings) {
  // The cipher size is the plain size plus 10, rounded up to a multiple of 8: 6 gives exactly 16,
  // 7 gives 17 and so 24, and 1000 gives 1010 and so 1016.
  const struct {
    size_t plain, cipher;
  } sizes[] = {{0, 16}, {6, 16}, {7, 24}, {8, 24}, {14, 24}, {15, 32}, {1000, 1016}};
  for (const auto& c : kChainings) {
    for (const auto& s : sizes) {
      const Bytes plain = Pattern(s.plain);
      const Bytes cipher = Encrypt(plain, c.chaining);
      EXPECT_EQ(cipher.size(), s.cipher) << c.name << " " << s.plain;
      bool ok = false;
      EXPECT_EQ(Decrypt(cipher, c.chaining, &ok), plain) << c.name << " " << s.plain;
      EXPECT_TRUE(ok) << c.name << " " << s.plain;
    }
  }
}

TEST(TeaPadded, TwoEncryptionsDifferAndBothDecipher) {
  for (const auto& c : kChainings) {
    const Bytes plain = Pattern(21);
    const Bytes a = Encrypt(plain, c.chaining), b = Encrypt(plain, c.chaining);
    // The same plaintext and key give different bytes each time, so ciphertext cannot be compared
    // with a fixed value; the tests check it by deciphering.
    EXPECT_NE(a, b) << c.name;
    bool okA = false, okB = false;
    EXPECT_EQ(Decrypt(a, c.chaining, &okA), plain) << c.name;
    EXPECT_EQ(Decrypt(b, c.chaining, &okB), plain) << c.name;
    EXPECT_TRUE(okA && okB) << c.name;
  }
}

TEST(TeaPadded, FlippedBitsFailOrChangeThePlaintext) {
  for (const auto& c : kChainings) {
    const Bytes plain = Pattern(29);
    const Bytes cipher = Encrypt(plain, c.chaining);
    for (size_t bit = 0; bit < cipher.size() * 8; ++bit) {
      Bytes bad = cipher;
      bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      bool ok = false;
      const Bytes back = Decrypt(bad, c.chaining, &ok);
      EXPECT_TRUE(!ok || back != plain) << c.name << " bit " << bit;
      // 29 plain bytes make 40 cipher bytes, so this covers bits 256 to 319. A flip further
      // forward may still decipher, provided the plaintext comes out changed; a flip in the last
      // eight bytes must be refused.
      if (bit / 8 >= cipher.size() - 8) {
        EXPECT_FALSE(ok) << c.name << ": the zero trailer survived bit " << bit;
      }
    }
  }
}

TEST(TeaPadded, RefusesBadLengthsSmallRoomOtherKeyAndOtherChaining) {
  const unsigned char otherKey[16] = {1};
  for (const auto& c : kChainings) {
    const Bytes cipher = Encrypt(Pattern(30), c.chaining);
    // 0 and 8 are below the smallest frame of 16 bytes, while 15 and 39, one less than the full
    // 40, are not multiples of 8.
    for (size_t len : {size_t{0}, size_t{8}, size_t{15}, cipher.size() - 1}) {
      bool ok = true;
      Decrypt(Bytes(cipher.begin(), cipher.begin() + len), c.chaining, &ok);
      EXPECT_FALSE(ok) << c.name << " length " << len;
    }
    // One byte short of the 30 plain bytes, so the routine must return 0 instead of writing past
    // the end.
    Bytes out(29);
    size_t room = out.size();
    EXPECT_EQ(melodex::TeaDecryptPaddedKeyed(cipher.data(), cipher.size(), kKey, &room, out.data(), c.chaining), 0)
        << c.name;
    bool ok = true;
    // A wrong key, and below it the wrong chaining, must show in the return value, because the
    // caller has no other sign that the bytes are garbled.
    Decrypt(cipher, c.chaining, &ok, otherKey);
    EXPECT_FALSE(ok) << c.name;
    Decrypt(cipher, c.chaining == TeaChaining::kDouble ? TeaChaining::kSingle : TeaChaining::kDouble, &ok);
    EXPECT_FALSE(ok) << c.name;
  }
}

// Round trips would still pass if the framing, the chaining or the default key changed on both
// sides at once. Fixed stored bytes catch that, since existing data files would stop opening. The
// sizes agree with the rule above: 22 characters plus 10 are exactly 32 bytes.
TEST(TeaPadded, DataFilesOfEarlierBuildsOpenThroughTheKeyedRoutine) {
  // "options=1\r\nvolume=80\r\n" as a build before the keyed routine wrote it under the default data-file key.
  const Bytes stored = {0x2f, 0xfe, 0xee, 0xe5, 0x0f, 0x48, 0x2a, 0xe3, 0x02, 0x61, 0xaa, 0x72, 0x5a, 0x2c, 0x96, 0xaf,
                        0xec, 0xb9, 0x03, 0x1a, 0x91, 0x87, 0x7c, 0xd0, 0xe4, 0x96, 0xeb, 0xf2, 0xb1, 0x55, 0x37, 0x2c};
  const std::string text = "options=1\r\nvolume=80\r\n";
  unsigned char key[melodex::kDataFileKeySize];
  melodex::GetDataFileKey(key);
  bool ok = false;
  const Bytes keyed = Decrypt(stored, TeaChaining::kDouble, &ok, key);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(keyed.begin(), keyed.end()), text);

  Bytes out(stored.size());
  size_t length = out.size();
  // The routine without a key argument must open the same bytes, so it has to agree with the keyed
  // one under the default key and double chaining.
  ASSERT_EQ(melodex::TeaDecryptPadded(stored.data(), stored.size(), &length, out.data()), 1);
  EXPECT_EQ(std::string(out.begin(), out.begin() + length), text);
}

}  // namespace
