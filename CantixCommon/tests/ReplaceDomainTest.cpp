#include <gtest/gtest.h>

#include <CantixCommon/ReplaceDomain.h>

namespace {

TEST(ReplaceDomain, SamplesCleanAsDocumented) {
  struct Case {
    const wchar_t* name;
    bool replaced;
    const wchar_t* result;
  } cases[] = {
      // an address glued to the title: the title alone remains
      {L"\u4e03\u91cc\u9999www.music.com", true, L"\u4e03\u91cc\u9999"},
      // title, space, address: the address is dropped after a plain word
      {L"Title www.music.com", true, L"Title"},
      // scheme and host skipped, the artist after the hyphen remains
      {L"http://www.music.com-Artist", true, L"Artist"},
      // dotted initials: no dot followed by two letters, left alone
      {L"J.A.Y-Song", false, L"J.A.Y-Song"},
      // only an address: nothing collected
      {L"www.music.com", false, L"www.music.com"},
      // text glued after the domain ending is kept
      {L"www.music.comSong", true, L"Song"},
      {L"www.music.cn.Song", true, L".Song"},
      // only the first three words count
      {L"One Two Three Four.com", true, L"One Two Three"},
      // an address in brackets before the title
      {L"[www.music.cn]Song", true, L"Song"},
      // the prefix before "www." is kept untrimmed
      {L"Song_www.abc.net", true, L"Song_"},
      {L"", false, L""},
      {L"Plain name", false, L"Plain name"},
  };
  for (const Case& c : cases) {
    CStringW name(c.name);
    EXPECT_EQ(melodex::ReplaceDomain(name), c.replaced ? TRUE : FALSE) << name.GetString();
    EXPECT_EQ(name, CStringW(c.result)) << c.name;
  }
}

TEST(ReplaceDomain, AuthorGuessersAreStubs) {
  CStringW author(L"keep");
  EXPECT_FALSE(melodex::GuessAuthorName(CStringW(L"A - B"), author));
  EXPECT_FALSE(melodex::GuessAuthorNameWithSep(CStringW(L"A - B"), author));
  EXPECT_EQ(author, CStringW(L"keep"));
  melodex::TestReplaceDomain();
  melodex::TestGuessAuthorName();
  melodex::TestGuessAuthorNameWithSep();
}

TEST(ReplaceDomain, CompareVersionString) {
  struct Case {
    const wchar_t *a, *b;
    int sign;
  } cases[] = {{L"2.10", L"2.9", 1}, {L"1.2", L"1.2.1", -1}, {L"1.2", L"1.2.0", 0}, {L"", L"", 0},
               {L"3", L"2.99", 1},   {L"1.x", L"1.0", 0},    {L"-1", L"0", -1}};
  for (const Case& c : cases) {
    int r = melodex::CompareVersionString(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << L" vs " << c.b;
  }
}

}  // namespace
