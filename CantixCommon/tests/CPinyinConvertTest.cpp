/*
 * Checks the conversion of Chinese text in the ANSI code page to lower-case pinyin, from the
 * lookup tables up to several forms of CPinyinConvert::Convert. Sources are written as Unicode
 * escapes and converted through CP_ACP, so the expected values hold only where that is code page
 * 936. The string forms return pinyin and a plain folded text, the others record characters or
 * positions, and types gathers the kinds of character met. Positions are byte offsets, so a
 * Chinese character takes two in the source.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <CantixCommon/CPinyinConvert.h>
#include <win/text.h>

#include <set>
#include <string>

#include "util/PinyinTable.h"

namespace {

std::string Gbk(const wchar_t* text) {
  return win::WideToMultiByte(text, CP_ACP);
}

TEST(CPinyinConvert, TablesHaveTheirFixedShape) {
  using namespace melodex::pinyin;
  int empty = 0;
  std::set<std::string> names;
  for (int i = 0; i < kSyllableCount; ++i) {
    const char* s = kSyllables[i];
    if (*s == '\0') {
      ++empty;
      EXPECT_EQ(kInitials[i], 0);
      continue;
    }
    EXPECT_TRUE(names.insert(s).second) << s;
    // The initial is the first letter's place in the alphabet: "ai" gives 1 and "zhong" 26.
    EXPECT_EQ(kInitials[i], s[0] - 'a' + 1) << s;
  }
  EXPECT_EQ(empty, 1);
  // With the single empty slot this makes kSyllableCount 407.
  EXPECT_EQ(names.size(), 406u);
  for (const char* s : {"lv", "nv", "jv", "qv", "xv", "ju", "qu", "xu", "zhuang", "a"})
    EXPECT_EQ(names.count(s), 1u) << s;
  int filled = 0;
  for (int i = 0; i < kCellCount; ++i) {
    // A cell holds a syllable number counted from 1, with 0 for no reading. Hence kSyllableCount
    // itself is allowed, and 1 is subtracted before indexing kSyllables.
    ASSERT_GE(kCharSyllable[i], 0);
    ASSERT_LE(kCharSyllable[i], kSyllableCount);
    if (kCharSyllable[i] != 0) {
      ++filled;
      EXPECT_NE(*kSyllables[kCharSyllable[i] - 1], '\0');
    }
  }
  EXPECT_EQ(kCellCount, 24066);
  // The original client's table held 20,747 readings; Debian's dictionary knows readings for 143 more of the
  // characters of code page 936 (mostly rare ones outside GB 2312).
  EXPECT_EQ(filled, 20890);
}

TEST(CPinyinConvert, CommonCharactersReadAsExpected) {
  struct Case {
    const wchar_t* ch;
    const char* syllable;
  } cases[] = {{L"\u4e2d", "zhong"}, {L"\u56fd", "guo"}, {L"\u7231", "ai"},  {L"\u5973", "nv"},
               {L"\u7eff", "lv"},    {L"\u6b4c", "ge"},  {L"\u5531", "chang"}};
  for (const Case& c : cases) {
    std::string g = Gbk(c.ch);
    ASSERT_EQ(g.size(), 2u);
    // The casts matter because lead bytes lie above 0x7F and would be negative as a signed char.
    const char* s = melodex::pinyin::Syllable(static_cast<unsigned char>(g[0]), static_cast<unsigned char>(g[1]));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, c.syllable);
  }
}

TEST(CPinyinConvert, ConvertBuildsPinyinAndPlainStrings) {
  // "中国Ab1" + full-width "Ｚ１" + "，" (a two-byte punctuation mark of row A3 that is no letter or digit)
  std::string src = Gbk(L"\u4e2d\u56fdAb1\uff3a\uff11\u3001");
  std::string pinyin, plain;
  int types = 0;
  CAtlArray<HZINFO> hz;
  ASSERT_TRUE(CPinyinConvert::Convert(src, pinyin, plain, types, hz));
  std::string tail = Gbk(L"\u3001");
  EXPECT_EQ(pinyin, "zhongguoab1z1" + tail);
  EXPECT_EQ(plain, Gbk(L"\u4e2d\u56fd") + "ab1z1" + tail);
  EXPECT_EQ(types, PYCHAR_DIGIT | PYCHAR_LETTER | PYCHAR_HANZI | PYCHAR_OTHER);
  ASSERT_EQ(hz.GetCount(), 2u);
  EXPECT_EQ(hz[0].nPyPos, 0);
  // "zhong" fills offsets 0 to 4, so "guo" starts at 5.
  EXPECT_EQ(hz[1].nPyPos, 5);
  // The first source byte sits in the low half of wHz.
  EXPECT_EQ(hz[0].wHz, (static_cast<unsigned char>(src[1]) << 8) | static_cast<unsigned char>(src[0]));
}

TEST(CPinyinConvert, CharInfoFormRecordsEveryCharacter) {
  std::string src = Gbk(L"\u6b4cX");
  CAtlArray<CHARINFO> info;
  int types = 0;
  ASSERT_TRUE(CPinyinConvert::Convert(src, info, types));
  ASSERT_EQ(info.GetCount(), 2u);
  EXPECT_EQ(info[0].dwType, static_cast<DWORD>(PYCHAR_HANZI));
  EXPECT_EQ(info[0].strPinyin, "ge");
  EXPECT_EQ(info[1].wChar, 'x');
  EXPECT_EQ(info[1].dwType, static_cast<DWORD>(PYCHAR_LETTER));
  EXPECT_TRUE(info[1].strPinyin.empty());
}

TEST(CPinyinConvert, LoneLeadByteAtTheEndIsASingleOtherByte) {
  // D6 would start a two-byte character, but the string ends there. It must not be paired with the
  // terminating zero, and wChar must hold it without sign extension.
  std::string src = "a\xD6";
  CAtlArray<CHARINFO> info;
  int types = 0;
  ASSERT_TRUE(CPinyinConvert::Convert(src, info, types));
  ASSERT_EQ(info.GetCount(), 2u);
  EXPECT_EQ(info[1].dwType, static_cast<DWORD>(PYCHAR_OTHER));
  EXPECT_EQ(info[1].wChar, 0xD6);
  std::string pinyin, plain;
  CAtlArray<HZINFO> hz;
  CPinyinConvert::Convert(src, pinyin, plain, types, hz);
  EXPECT_EQ(pinyin, src);
}

TEST(CPinyinConvert, PositionMapsPointBackToTheSource) {
  std::string src = Gbk(L"a\u4e2db");
  std::string pinyin, plain;
  int types = 0;
  CAtlMap<int, PYINFO> byPinyin;
  CAtlMap<int, int> byPlain;
  ASSERT_TRUE(CPinyinConvert::Convert(src, pinyin, plain, types, byPinyin, byPlain));
  EXPECT_EQ(pinyin, "azhongb");
  PYINFO info;
  // In "azhongb" the syllable fills offsets 1 to 5 and b follows at 6. An entry is keyed by where
  // its character's pinyin starts, so seven letters give three entries. In the source b is at byte
  // 3.
  ASSERT_TRUE(byPinyin.Lookup(1, info));
  EXPECT_EQ(info.nSrcPos, 1);
  ASSERT_TRUE(byPinyin.Lookup(6, info));
  EXPECT_EQ(info.nSrcPos, 3);
  EXPECT_EQ(info.wChar, 'b');
  int srcPos = -1;
  ASSERT_TRUE(byPlain.Lookup(3, srcPos));
  EXPECT_EQ(srcPos, 3);
  EXPECT_EQ(byPinyin.GetCount(), 3u);
}

}  // namespace
