/*
 * Checks reading INI text through CIniFileParser and reading and writing values through
 * WindowsIniMFC. WriteIni puts the exact bytes into a fresh temporary file and returns its wide
 * path, so line ends and code page bytes reach the code unchanged. The parser loads a whole file
 * and then answers lookups, while the WindowsIniMFC calls take the file path each time.
 */
#include <gtest/gtest.h>

#include <CantixCommon/CIniFileParser.h>
#include <CantixCommon/WindowsIniMFC.h>
#include <testing/TestHome.h>
#include <win/file.h>

#include <fstream>

namespace {

std::wstring WriteIni(const std::string& text) {
  const std::string path = vocora::testing::MakeTempDir() + "/t.ini";
  std::ofstream(path, std::ios::binary) << text;
  return win::FromNativePath(path);
}

TEST(CIniFileParser, SectionsKeysQuotesAndComments) {
  CIniFileParser p;
  ASSERT_TRUE(p.ParseIniFile(WriteIni("top = 1\r\n[A]\r\n; c\r\n// c\r\nk = \"quoted\"\r\ninner=a\"b\"c\r\n"
                                      "bad line\r\n=novalue\r\n[Empty]\r\n[a]\r\nk=second\r\nonly=2; tail\r\n")
                                  .c_str()));
  EXPECT_EQ(1, p.GetIntValue(L"", L"top", 9));
  // Names match without case, and among the repeated sections the first value wins: "quoted", not
  // "second". Its outer quotes are removed, while quotes inside a value stay.
  EXPECT_EQ(CStringW(L"quoted"), p.GetStrValue(L"a", L"K", nullptr));
  EXPECT_EQ(CStringW(L"a\"b\"c"), p.GetStrValue(L"A", L"inner", nullptr));
  // This key stands only in the later [a], so the lookup goes on past the first match. A semicolon
  // after a value is part of it.
  EXPECT_EQ(CStringW(L"2; tail"), p.GetStrValue(L"A", L"only", nullptr));
  // The default is for a missing key only; text that is no number gives 0, not 5.
  EXPECT_EQ(0, p.GetIntValue(L"A", L"k", 5));  // not a number
  EXPECT_EQ(7, p.GetIntValue(L"A", L"missing", 7));
  EXPECT_EQ(CStringW(L""), p.GetStrValue(L"A", L"missing", nullptr));
  // The nameless top section, A, Empty and the repeated a are kept as separate entries in file
  // order.
  ASSERT_EQ(4u, p.Sections().size());
  EXPECT_EQ(CStringW(L"Empty"), p.Sections()[2].name);
  EXPECT_TRUE(p.Sections()[2].pairs.empty());
}

TEST(CIniFileParser, EmptyOrMissingFileFails) {
  CIniFileParser p;
  EXPECT_FALSE(p.ParseIniFile(WriteIni("").c_str()));
  EXPECT_FALSE(p.ParseIniFile(L"/no/such.ini"));
  EXPECT_FALSE(p.ParseIniFile(nullptr));
  // The same parser works again after three failures, and the bytes C4 E3 become one character.
  ASSERT_TRUE(p.ParseIniFile(WriteIni("[s]\nk=\xC4\xE3\n").c_str()));  // code page 936
  EXPECT_EQ(CStringW(L"\u4F60"), p.GetStrValue(L"s", L"k", nullptr));
}

TEST(WindowsIniMFC, FullPathsReadAndWriteRelativeMissingFilesAreLeftAlone) {
  const std::wstring path = WriteIni("[S]\nold=1\n");
  WindowsIniMFC::SetIniInt(L"S", L"n", 42, path.c_str(), true);
  WindowsIniMFC::SetIniString(L"T", L"s", L"text", path.c_str(), true);
  EXPECT_EQ(42, WindowsIniMFC::GetIniInt(L"S", L"n", 0, path.c_str(), true));
  EXPECT_EQ(1, WindowsIniMFC::GetIniInt(L"S", L"old", 0, path.c_str(), true));
  EXPECT_EQ(CStringW(L"text"), WindowsIniMFC::GetIniString(L"t", L"S", L"d", path.c_str(), true));
  EXPECT_EQ(CStringW(L"dflt"), WindowsIniMFC::GetIniString(L"S", L"k", L"dflt", L"no-such-file.ini", false));
  // Writing to this missing relative file has no effect, so the read below still returns the
  // default.
  WindowsIniMFC::SetIniString(L"S", L"k", L"v", L"no-such-file.ini", false);
  EXPECT_EQ(CStringW(L"dflt"), WindowsIniMFC::GetIniString(L"S", L"k", L"dflt", L"no-such-file.ini", false));
}

}  // namespace
