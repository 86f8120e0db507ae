/*
 * Fixes the order in which song names are listed: Chinese characters by the initial of their
 * reading, then Latin letters without case, then digits, then the rest. Sorted puts whole lists
 * through the two comparison objects, and the other tests compare single pairs. Where a pair is
 * false in both directions, the names count as equivalent and a stable sort keeps them as given.
 */
#include <gtest/gtest.h>

#include <CantixCommon/SongSortString.h>

#include <algorithm>
#include <vector>

namespace {

using melodex::IsSongNameBiggerByCHN;
using melodex::IsSongNameLessByCHN;
using melodex::SongSortString_bigger;
using melodex::SongSortString_less;

// Converts to CStringW, which the comparison objects take, and back to std::wstring for the test's
// comparison.
std::vector<std::wstring> Sorted(std::vector<std::wstring> names, bool bigger) {
  std::vector<CStringW> v(names.begin(), names.end());
  if (bigger)
    std::stable_sort(v.begin(), v.end(), SongSortString_bigger());
  else
    std::stable_sort(v.begin(), v.end(), SongSortString_less());
  std::vector<std::wstring> out;
  for (const CStringW& s : v)
    out.push_back(s.str());
  return out;
}

TEST(SongSortString, ChineseBeforeLatinBeforeDigitsBeforeOthers) {
  // 爱 (ai) and 中国 (zhongguo) by their initials, then letters, then digits, then the rest.
  std::vector<std::wstring> mixed = {L"~tilde", L"1999", L"Zoo", L"\u4e2d\u56fd", L"apple", L"\u7231", L"Bear"};
  std::vector<std::wstring> expected = {L"\u7231", L"\u4e2d\u56fd", L"apple", L"Bear", L"Zoo", L"1999", L"~tilde"};
  EXPECT_EQ(Sorted(mixed, false), expected);
  // No two names in this list tie, so the descending order is the exact reverse.
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Sorted(mixed, true), expected);
}

// The names differ after their first characters as well, yet z against 0 leaves the whole pair
// equivalent. Only 0 ties with z: 1999 does sort after Zoo in the list above.
TEST(SongSortString, ZAndZeroAreEquivalentUnderBothObjects) {
  CStringW z = L"zebra", zero = L"0 degrees";
  EXPECT_FALSE(SongSortString_less()(z, zero));
  EXPECT_FALSE(SongSortString_less()(zero, z));
  EXPECT_FALSE(SongSortString_bigger()(z, zero));
  EXPECT_FALSE(SongSortString_bigger()(zero, z));
}

// Both 1a before 2a and 2a before 1a are false, so numbered titles stay in the order they came in.
TEST(SongSortString, NamesStartingWithDigitsKeepNoOrder) {
  EXPECT_FALSE(SongSortString_less()(CStringW(L"1a"), CStringW(L"2a")));
  EXPECT_FALSE(SongSortString_less()(CStringW(L"2a"), CStringW(L"1a")));
  EXPECT_FALSE(SongSortString_bigger()(CStringW(L"2a"), CStringW(L"1a")));
}

TEST(SongSortString, LatinNamesCompareWithoutCase) {
  EXPECT_TRUE(SongSortString_less()(CStringW(L"abc"), CStringW(L"ABD")));
  EXPECT_FALSE(SongSortString_less()(CStringW(L"ABC"), CStringW(L"abc")));
  EXPECT_TRUE(SongSortString_bigger()(CStringW(L"b"), CStringW(L"A")));
}

TEST(SongSortString, FullWidthLettersWeighLikeAsciiFullWidthDigitsLikeOthers) {
  // Ａ (full-width A) before b; full-width 1 weighs 1000 as the other characters do.
  EXPECT_TRUE(IsSongNameLessByCHN(CStringW(L"\uff21"), CStringW(L"b")));
  EXPECT_FALSE(IsSongNameLessByCHN(CStringW(L"\uff11"), CStringW(L"~")));
  EXPECT_FALSE(IsSongNameLessByCHN(CStringW(L"~"), CStringW(L"\uff11")));
  EXPECT_TRUE(IsSongNameLessByCHN(CStringW(L"9"), CStringW(L"\uff11")));
}

TEST(SongSortString, ChineseCharactersInsideAMixedNameWeighByTheirOwnInitial) {
  // a中 (z) after a爱 (a), whatever precedes them.
  EXPECT_TRUE(IsSongNameLessByCHN(CStringW(L"a\u7231"), CStringW(L"a\u4e2d")));
  // a Chinese character outweighs no letter: a爱 before ab.
  EXPECT_TRUE(IsSongNameLessByCHN(CStringW(L"a\u7231"), CStringW(L"ab")));
}

TEST(SongSortString, EmptyNamesAndPrefixes) {
  CStringW empty, a = L"abc", ab = L"ab";
  // std::stable_sort requires that no element is less than itself, and that includes the empty
  // name.
  EXPECT_FALSE(IsSongNameLessByCHN(empty, empty));
  EXPECT_TRUE(IsSongNameLessByCHN(a, empty));  // empty sorts last
  EXPECT_FALSE(IsSongNameLessByCHN(empty, a));
  EXPECT_TRUE(IsSongNameLessByCHN(ab, a));  // a prefix sorts first
  EXPECT_FALSE(IsSongNameLessByCHN(a, ab));
  EXPECT_TRUE(IsSongNameBiggerByCHN(a, ab));
  // The empty name is last in this direction too, so the two comparisons are not mirror images:
  // abc comes before it in ascending and in descending order.
  EXPECT_TRUE(IsSongNameBiggerByCHN(a, empty));
  EXPECT_FALSE(IsSongNameBiggerByCHN(empty, a));
}

}  // namespace
