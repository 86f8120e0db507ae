/*
 * Checks CBinDataIO's byte layout, its refusals and its size limit, by round trips and by
 * hand-built blocks. A block is a 16-byte header of four little-endian 32-bit fields (version,
 * kind, identifier, count of UTF-16 units), then the text with no terminator. Block fills the
 * header field by field, so a case can break one rule while the rest of the block stays valid.
 */
#include <CantixApi/CBinDataIO.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// unitBytes is separate from units so that the stored count and the real size can disagree.
std::vector<BYTE> Block(uint32_t version, uint32_t kind, int32_t id, uint32_t units, size_t unitBytes) {
  std::vector<BYTE> b(16 + unitBytes, 0x41);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = BYTE(v >> (8 * i));
  };
  put(0, version);
  put(4, kind);
  put(8, uint32_t(id));
  put(12, units);
  return b;
}

TEST(CBinDataIO, TextsSurviveTheBlockAndTheLayoutIsLittleEndianUtf16) {
  // The explicit length 3 keeps the text after the embedded null, which a plain literal would
  // lose.
  const std::wstring texts[] = {L"", L"x /add mid=1", std::wstring(L"a\0b", 3), L"\u5531\u6b4c \U0001F3A4 \uFFFD"};
  for (const std::wstring& text : texts) {
    for (CBinDataIO::Kind kind : {CBinDataIO::kCmdLine, CBinDataIO::kXmlCmd}) {
      std::vector<BYTE> block;
      ASSERT_TRUE(CBinDataIO(kind, -7, text).Write(block));
      CBinDataIO back;
      ASSERT_TRUE(back.Read(kind, block.data(), block.size()));
      EXPECT_EQ(back.GetKind(), kind);
      EXPECT_EQ(back.GetIdentifier(), -7);
      EXPECT_EQ(back.GetText(), text);
    }
  }
  std::vector<BYTE> block;
  ASSERT_TRUE(CBinDataIO(CBinDataIO::kXmlCmd, 0x01020304, L"\U0001F3A4").Write(block));
  // The identifier 0x01020304 is stored as 4, 3, 2, 1. U+1F3A4 becomes the units D83C DFA4, so the
  // count is 2 and the bytes are 3C D8 A4 DF.
  const BYTE expected[] = {1, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1, 2, 0, 0, 0, 0x3C, 0xD8, 0xA4, 0xDF};
  ASSERT_EQ(block.size(), sizeof(expected));
  EXPECT_EQ(memcmp(block.data(), expected, sizeof(expected)), 0) << "a character above U+FFFF takes a pair";
}

TEST(CBinDataIO, MalformedBlocksAreRefusedAndLeaveTheObjectAlone) {
  const uint32_t big = CBinDataIO::kMaxUnits + 1;
  // In the wrapping case 0x80000001 units times 2 is 0x100000002, which cut to 32 bits is 2,
  // exactly the payload supplied.
  struct Case {
    const char* what;
    ULONG_PTR dwData;
    std::vector<BYTE> block;
  } cases[] = {
      {"shorter than the header", 2, std::vector<BYTE>(15, 0)},
      {"another version", 2, Block(2, 2, 1, 1, 2)},
      {"version 0", 2, Block(0, 2, 1, 1, 2)},
      {"unknown kind", 3, Block(1, 3, 1, 1, 2)},
      {"kind 0", 0, Block(1, 0, 1, 1, 2)},
      {"dwData not the kind", 1, Block(1, 2, 1, 1, 2)},
      {"one byte more than the units", 2, Block(1, 2, 1, 1, 3)},
      {"one unit less than counted", 2, Block(1, 2, 1, 2, 2)},
      {"count that wraps the size", 2, Block(1, 2, 1, 0x80000001u, 2)},
      {"above the limit", 2, Block(1, 2, 1, big, size_t(big) * 2)},
  };
  for (const Case& c : cases) {
    // Starts with known contents, so a refused Read that had already changed a field would show.
    CBinDataIO io(CBinDataIO::kCmdLine, 5, L"kept");
    EXPECT_FALSE(io.Read(c.dwData, c.block.data(), c.block.size())) << c.what;
    EXPECT_EQ(io.GetText(), L"kept") << c.what;
    EXPECT_EQ(io.GetIdentifier(), 5) << c.what;
  }
  CBinDataIO io;
  EXPECT_FALSE(io.Read(2, nullptr, 16));
  std::vector<BYTE> atLimit = Block(1, 2, 1, CBinDataIO::kMaxUnits, size_t(CBinDataIO::kMaxUnits) * 2);
  EXPECT_TRUE(io.Read(2, atLimit.data(), atLimit.size())) << "exactly at the limit is a command";
}

TEST(CBinDataIO, WriteRefusesTextsAboveTheLimit) {
  // The 9 is a marker: a refused Write must leave the output vector as it was.
  std::vector<BYTE> block{9};
  EXPECT_FALSE(CBinDataIO(CBinDataIO::kXmlCmd, 1, std::wstring(CBinDataIO::kMaxUnits + 1, L'a')).Write(block));
  EXPECT_EQ(block, std::vector<BYTE>{9});
  // Counted in UTF-16 units: half as many characters above U+FFFF reach the limit.
  EXPECT_FALSE(
      CBinDataIO(CBinDataIO::kXmlCmd, 1, std::wstring(CBinDataIO::kMaxUnits / 2 + 1, L'\U0001F3A4')).Write(block));
  // Each of these characters takes two units, so kMaxUnits / 2 of them still fit and one more does
  // not.
  EXPECT_TRUE(CBinDataIO(CBinDataIO::kXmlCmd, 1, std::wstring(CBinDataIO::kMaxUnits / 2, L'\U0001F3A4')).Write(block));
}

}  // namespace
