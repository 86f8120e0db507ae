/*
 * Fixes the byte layout that StreamParam writes and how reading behaves when the bytes do not
 * suffice. Values are appended at the end and consumed from the front, so they must be read in the
 * order and with the types in which they were written. A read that cannot be completed consumes
 * nothing.
 */
#include <ZLNetwork/StreamParam.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const StreamParam& s) {
  return std::vector<unsigned char>(s.data(), s.data() + s.size());
}

TEST(StreamParam, GoldenBytesOfACommand) {
  StreamParam s;
  s << static_cast<uint32_t>(13) << 1 << std::wstring();
  // Two 4-byte integers, low byte first, and the two-byte zero unit of the empty wide string: ten
  // bytes in all.
  EXPECT_EQ(Bytes(s), (std::vector<unsigned char>{0x0D, 0, 0, 0, 0x01, 0, 0, 0, 0, 0}));
}

TEST(StreamParam, ValueFormsKeepTheirWindowsBytes) {
  StreamParam s;
  s << L"A\x4E2D" << std::string("ok") << static_cast<DWORD>(0x01020304) << static_cast<uint16_t>(0x0506) << true
    << static_cast<int64_t>(-2) << std::vector<char>{'x', 'y'} << std::vector<char>();
  // A block is a 4-byte length and then its bytes, so {'x','y'} takes six bytes and an empty block
  // four.
  EXPECT_EQ(Bytes(s), (std::vector<unsigned char>{0x41, 0,    0x2D, 0x4E, 0,    0,  // wide + zero unit
                                                  'o',  'k',  0,                    // narrow + zero
                                                  0x04, 0x03, 0x02, 0x01,           // DWORD
                                                  0x06, 0x05, 1,                    // 16-bit, bool
                                                  0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2,
                                                  0,    0,    0,    'x',  'y',  0,    0,    0,    0}));
  std::wstring w;
  std::string n;
  DWORD l = 0;
  uint16_t u16 = 0;
  bool b = false;
  int64_t i64 = 0;
  // `empty` starts with one element to show that reading a block of length zero clears the target.
  std::vector<char> block, empty{'z'};
  s >> w >> n >> l >> u16 >> b >> i64 >> block >> empty;
  EXPECT_EQ(w, L"A\x4E2D");
  EXPECT_EQ(n, "ok");
  EXPECT_EQ(l, 0x01020304u);
  EXPECT_EQ(u16, 0x0506);
  EXPECT_TRUE(b);
  EXPECT_EQ(i64, -2);
  EXPECT_EQ(block, (std::vector<char>{'x', 'y'}));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(s.size(), 0u);
}

TEST(StreamParam, ShortStreamsLeaveTargetAndBytesAlone) {
  // Three bytes are one short of a uint32_t, so v must keep 77.
  StreamParam s("\x01\x02\x03", 3);
  uint32_t v = 77;
  s >> v;
  EXPECT_EQ(v, 77u);
  EXPECT_EQ(s.size(), 3u);

  // Units without a zero unit: the target is emptied, nothing consumed.
  StreamParam w("A\0B\0", 4);
  std::wstring text = L"old";
  w >> text;
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(w.size(), 4u);

  StreamParam n("abc", 3);
  std::string narrow = "old";
  n >> narrow;
  EXPECT_TRUE(narrow.empty());
  EXPECT_EQ(n.size(), 3u);

  // A declared length beyond what remains: a malformed block, left as it is.
  StreamParam b("\x05\x00\x00\x00xy", 6);
  std::vector<char> block{'k'};
  b >> block;
  EXPECT_EQ(block, (std::vector<char>{'k'}));
  EXPECT_EQ(b.size(), 6u);
}

TEST(StreamParam, CopiesAreIndependentAndClearEmpties) {
  StreamParam a;
  a << 5;
  // Reading consumes bytes, so with shared storage the read from b would also empty a.
  StreamParam b = a;
  int x = 0;
  b >> x;
  EXPECT_EQ(x, 5);
  EXPECT_EQ(a.size(), 4u);
  a.clear();
  EXPECT_EQ(a.size(), 0u);
}

}  // namespace
