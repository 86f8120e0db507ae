/*
 * Checks hex text in both directions and the UTF-8 form of wide strings, including odd, non-hex
 * and broken surrogate input. Encode16 and Decode16 replace the string they are given; the other
 * two return a new one.
 */
#include <gtest/gtest.h>

#include <string>

#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>

TEST(Hex16, EncodeAndDecode) {
  // The length is passed because the first byte is NUL, which would otherwise end the literal at
  // once.
  std::string s("\x00\xAB", 2);
  ZL::Encode16(s);
  EXPECT_EQ(s, "00AB");
  // The nibble kept is the one at the same place in the pair before: in 12x4, x reuses the high 1
  // and gives 0x14.
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"00ab", std::string("\x00\xAB", 2)},
               {"ABC", "\xAB"},                // odd last character dropped
               {"", ""},
               {"1x", "\x10"},                 // a non-digit keeps the nibble before it (0 at the start)
               {"12x4", "\x12\x14"},
               {"zz", std::string("\x00", 1)}};
  for (const auto& c : cases) {
    std::string t = c.text;
    ZL::Decode16(t);
    EXPECT_EQ(t, c.bytes) << c.text;
  }
}

TEST(Hex16, ByteToHexPair) {
  EXPECT_EQ(melodex::ByteToHexPair('\x00'), "00");
  EXPECT_EQ(melodex::ByteToHexPair('\x9F'), "9F");
  EXPECT_EQ(melodex::ByteToHexPair('\xA0'), "A0");
  EXPECT_EQ(melodex::ByteToHexPair('\xFF'), "FF");
}

TEST(WideToUtf8, LayoutsPairsAndLoneSurrogates) {
  EXPECT_EQ(melodex::WideToUtf8A(std::wstring(L"a\u00E9\u4E2D")), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(melodex::WideToUtf8A(std::wstring(L"\U0001F600")), "\xF0\x9F\x98\x80");
  const wchar_t pair[] = {0xD83D, 0xDE00, 0};  // the same character as a UTF-16 pair
  EXPECT_EQ(melodex::WideToUtf8A(pair), "\xF0\x9F\x98\x80");
  // Output ends at the lone surrogate, so the b after it is lost too.
  const wchar_t lone[] = {'a', 0xDC00, 'b', 0};
  EXPECT_EQ(melodex::WideToUtf8A(lone), "a");
  const wchar_t highLast[] = {'a', 0xD800, 0};
  EXPECT_EQ(melodex::WideToUtf8A(highLast), "a");
  EXPECT_EQ(melodex::WideToUtf8A(static_cast<const wchar_t*>(nullptr)), "");
}
