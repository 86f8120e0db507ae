#include <gtest/gtest.h>

#include <CantixCommon/AccompanyScrambler.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

class AccompanyScrambler : public ::testing::Test {
 protected:
  void TearDown() override { melodex::ResetAccompanyScrambleSeed(); }
};

std::vector<unsigned char> AllBytes() {
  std::vector<unsigned char> v(256);
  for (int i = 0; i < 256; ++i)
    v[i] = static_cast<unsigned char>(i);
  return v;
}

TEST_F(AccompanyScrambler, DefaultTableIsPinned) {
  // Files of the service were made with these bytes: a change here makes every stored song unreadable.
  unsigned char b[8] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFE, 0xFF};
  melodex::ScrambleAccompanyBuffer(b, sizeof(b));
  const unsigned char expected[8] = {0xEC, 0xEE, 0x1F, 0xF8, 0x2B, 0xAA, 0xB6, 0xA1};
  EXPECT_EQ(0, memcmp(b, expected, sizeof(b)));
}

TEST_F(AccompanyScrambler, EveryByteChangesAndComesBack) {
  for (uint32_t seed : {melodex::GetAccompanyScrambleSeed(), 1u, 0xFFFFFFFFu}) {
    melodex::SetAccompanyScrambleSeed(seed);
    std::vector<unsigned char> v = AllBytes();
    melodex::ScrambleAccompanyBuffer(v.data(), v.size());
    std::vector<bool> seen(256);
    for (int i = 0; i < 256; ++i) {
      EXPECT_NE(v[i], i) << "seed " << seed << " keeps byte " << i;
      EXPECT_FALSE(seen[v[i]]) << "seed " << seed << " is not a permutation";
      seen[v[i]] = true;
    }
    melodex::DescrambleAccompanyBuffer(v.data(), v.size());
    EXPECT_EQ(v, AllBytes()) << "seed " << seed;
  }
}

TEST_F(AccompanyScrambler, PiecesInAnyOrderGiveTheWhole) {
  std::mt19937 rng(7);
  std::vector<unsigned char> data(10000);
  for (auto& b : data)
    b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> whole = data;
  melodex::ScrambleAccompanyBuffer(whole.data(), whole.size());
  std::vector<unsigned char> pieces = data;
  // Back to front, in odd sizes.
  size_t end = pieces.size();
  while (end > 0) {
    const size_t n = std::min<size_t>(end, 1 + rng() % 777);
    melodex::ScrambleAccompanyBuffer(pieces.data() + end - n, n);
    end -= n;
  }
  EXPECT_EQ(pieces, whole);
}

TEST_F(AccompanyScrambler, SeedIsASetting) {
  const uint32_t def = melodex::GetAccompanyScrambleSeed();
  std::vector<unsigned char> a = AllBytes();
  melodex::ScrambleAccompanyBuffer(a.data(), a.size());
  melodex::SetAccompanyScrambleSeed(def + 1);
  EXPECT_EQ(def + 1, melodex::GetAccompanyScrambleSeed());
  std::vector<unsigned char> b = AllBytes();
  melodex::ScrambleAccompanyBuffer(b.data(), b.size());
  EXPECT_NE(a, b);
  // A file made with the default seed does not read back under another one.
  std::vector<unsigned char> c = a;
  melodex::DescrambleAccompanyBuffer(c.data(), c.size());
  EXPECT_NE(c, AllBytes());
  melodex::ResetAccompanyScrambleSeed();
  EXPECT_EQ(def, melodex::GetAccompanyScrambleSeed());
  melodex::DescrambleAccompanyBuffer(a.data(), a.size());
  EXPECT_EQ(a, AllBytes());
  melodex::ScrambleAccompanyBuffer(nullptr, 10);  // nothing to do, no crash
}

}  // namespace
