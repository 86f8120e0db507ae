/*
 * Checks the CString class and the CRT- and Win32-style string functions. Positions outside the
 * text are expected to clamp or to give -1, an empty string or a NUL, depending on the method.
 * Many tests change one string step by step, so each expectation rests on the state left by the
 * lines before it, and a step added in the middle shifts the ones after it. Narrow text is taken
 * as page 936 wherever it meets wide text.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>

#include <map>
#include <vector>

#include <win/cstring.h>

// Gtest finds this printer by argument-dependent lookup, which does not search the unnamed
// namespace below. It makes failed comparisons show the text.
template <class T>
void PrintTo(const CStringT<T>& s, std::ostream* os) {
  *os << testing::PrintToString(s.str());
}

namespace {

TEST(CString, FindAndReverseFind) {
  const CString s = L"hello world";
  // The text has 11 characters. Starting at 11 is allowed: a letter is not found there, but the
  // empty string is, at 11. Starting at 12 or at a negative index gives -1, as does a null search
  // text.
  struct {
    int got, want;
  } const cases[] = {
      {s.Find(L'o'), 4},       {s.Find(L'o', 5), 7},      {s.Find(L'o', 8), -1},
      {s.Find(L'o', 11), -1},  {s.Find(L'o', 12), -1},    {s.Find(L'o', -1), -1},
      {s.Find(L"world"), 6},   {s.Find(L"world", 7), -1}, {s.Find(L""), 0},
      {s.Find(L"", 11), 11},   {s.ReverseFind(L'o'), 7},  {s.ReverseFind(L'z'), -1},
      {s.FindOneOf(L"wz"), 6}, {s.FindOneOf(L""), -1},    {s.Find(static_cast<const wchar_t*>(nullptr)), -1},
  };
  // Looped by index so that a failure can name its row.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(CString, ReplaceRemoveInsertDelete) {
  CString s = L"a.b.c";
  EXPECT_EQ(s.Replace(L".", L"::"), 2);
  EXPECT_EQ(s, L"a::b::c");
  // An empty search text matches nothing; it does not match between the characters.
  EXPECT_EQ(s.Replace(L"", L"x"), 0);
  EXPECT_EQ(s.Replace(L':', L'/'), 4);
  EXPECT_EQ(s, L"a//b//c");
  CString aa = L"aaaa";
  EXPECT_EQ(aa.Replace(L"aa", L"a"), 2);  // no rescan of what was put in
  EXPECT_EQ(aa, L"aa");
  CString r = L"x-y-z";
  // A null replacement deletes the matches and still counts them.
  EXPECT_EQ(r.Replace(L"-", nullptr), 2);
  EXPECT_EQ(r, L"xyz");
  EXPECT_EQ(r.Remove(L'y'), 1);
  EXPECT_EQ(r, L"xz");
  // Insert returns the new length. The position is clamped, so 99 below appends and -5 puts the
  // character in front.
  EXPECT_EQ(r.Insert(1, L"123"), 5);
  EXPECT_EQ(r.Insert(99, L'!'), 6);
  EXPECT_EQ(r.Insert(-5, L'<'), 7);
  EXPECT_EQ(r, L"<x123z!");
  // Takes "x12" out of "<x123z!" and returns the remaining length, 4.
  EXPECT_EQ(r.Delete(1, 3), 4);
  EXPECT_EQ(r, L"<3z!");
  EXPECT_EQ(r.Delete(2, 100), 2);
  // A position past the end removes nothing and returns the unchanged length.
  EXPECT_EQ(r.Delete(10), 2);
  EXPECT_EQ(r, L"<3");
}

TEST(CString, SubstringsClampOutOfRange) {
  const CString s = L"hello";
  // A negative start moves to 0 without shortening the count, so Mid(-3, 2) is "he". Negative
  // counts give an empty string, and counts that are too large stop at the end. The Span calls
  // take a set of characters: "leh" covers "hell" and stops at the o.
  struct {
    CString got;
    const wchar_t* want;
  } const cases[] = {
      {s.Mid(1, 3), L"ell"},
      {s.Mid(-3, 2), L"he"},
      {s.Mid(3, 100), L"lo"},
      {s.Mid(20), L""},
      {s.Mid(2, -1), L""},
      {s.Mid(2), L"llo"},
      {s.Left(-1), L""},
      {s.Left(100), L"hello"},
      {s.Left(2), L"he"},
      {s.Right(3), L"llo"},
      {s.Right(100), L"hello"},
      {s.Right(-2), L""},
      {s.SpanIncluding(L"leh"), L"hell"},
      {s.SpanExcluding(L"lo"), L"he"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(s[1], L'e');
  // Index 5 equals the length and reads as NUL, as does the negative index below.
  EXPECT_EQ(s.GetAt(5), L'\0');
  EXPECT_EQ(s[-1], L'\0');
}

TEST(CString, Trim) {
  CString s = L"  \t a b \r\n";
  EXPECT_EQ(s.Trim(), L"a b");
  CString t = L"xyaxbyx";
  // The argument is a set of characters, not a prefix: x and y are stripped in any order, and the
  // x inside stays.
  EXPECT_EQ(t.Trim(L"xy"), L"axb");
  CString z = L"00120";
  EXPECT_EQ(z.TrimLeft(L'0'), L"120");
  // TrimLeft changed z itself, so this starts from "120".
  EXPECT_EQ(z.TrimRight(L'0'), L"12");
  CString w = L" \u3000 x ";  // ideographic space counts as blank
  EXPECT_EQ(w.TrimLeft(), L"x ");
  EXPECT_EQ(w.TrimRight(), L"x");
  CString all = L"   ";
  EXPECT_TRUE(all.Trim().IsEmpty());
  CStringA a = " ab ";
  EXPECT_EQ(a.Trim(), "ab");
}

// Collects tokens until Tokenize sets pos to -1, the only sign of the end, which must come with an
// empty token. pos carries the progress from call to call.
std::vector<CString> Tokens(const CString& s, const wchar_t* delimiters) {
  std::vector<CString> out;
  int pos = 0;
  // The bound turns a Tokenize that never reports the end into a failed comparison instead of an
  // endless loop.
  for (int guard = 0; guard < 100; ++guard) {
    CString t = s.Tokenize(delimiters, pos);
    if (pos == -1) {
      EXPECT_TRUE(t.IsEmpty());
      break;
    }
    out.push_back(t);
  }
  return out;
}

TEST(CString, Tokenize) {
  // Delimiters in a row, at the start or at the end produce no empty tokens.
  EXPECT_EQ(Tokens(L",,a,,b;c;", L",;"), (std::vector<CString>{L"a", L"b", L"c"}));
  EXPECT_EQ(Tokens(L"one", L","), (std::vector<CString>{L"one"}));
  EXPECT_EQ(Tokens(L",,,", L","), (std::vector<CString>{}));
  EXPECT_EQ(Tokens(L"", L","), (std::vector<CString>{}));
  // Without delimiters the rest is one token, and the loop ends.
  EXPECT_EQ(Tokens(L"a b", L""), (std::vector<CString>{L"a b"}));
  // A position past the end finishes at once.
  int pos = 99;
  EXPECT_TRUE(CString(L"abc").Tokenize(L",", pos).IsEmpty());
  EXPECT_EQ(pos, -1);
}

TEST(CString, FormatAndAppendFormat) {
  CString s;
  s.Format(L"%s=%d (%S)", L"key", 5, "\xD6\xD0");
  EXPECT_EQ(s, L"key=5 (中)");
  s.AppendFormat(L" %I64u", uint64_t(1) << 35);
  EXPECT_EQ(s, L"key=5 (中) 34359738368");
  // A refused format empties the string; the earlier text is not kept.
  s.Format(L"%n", nullptr);
  EXPECT_TRUE(s.IsEmpty());
  CStringA a;
  a.Format("%s-%S", "n", L"w");
  EXPECT_EQ(a, "n-w");
}

TEST(CString, GetBufferAndReleaseBuffer) {
  CString s = L"ab";
  // Asks for ten characters, enough for the nine copied in below and their terminator.
  wchar_t* p = s.GetBuffer(10);
  EXPECT_EQ(p[0], L'a');  // text is kept
  wcscpy(p, L"filled in");
  // Without an argument the new length is found by looking for the terminator.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 9);
  EXPECT_EQ(s, L"filled in");
  p = s.GetBuffer();
  p[2] = L'\0';
  // An explicit length is taken as given, even though p[2] is now NUL. The string therefore holds
  // an embedded NUL, and only its first two characters are compared.
  s.ReleaseBuffer(4);
  EXPECT_EQ(s.GetLength(), 4);
  EXPECT_EQ(s.Left(2), L"fi");
  // Sets the length to 3 at once; the NUL from before still lies inside, hence the check of one
  // character.
  p = s.GetBufferSetLength(3);
  p[0] = L'x';
  s.ReleaseBuffer(3);
  EXPECT_EQ(s.Left(1), L"x");
  EXPECT_EQ(s.GetLength(), 3);
}

TEST(CString, ConversionsComparisonAndCase) {
  CString w = "\xD6\xD0\xCE\xC4";  // narrow text is 936
  EXPECT_EQ(w, L"中文");
  CStringA a = L"中文";
  EXPECT_EQ(a, "\xD6\xD0\xCE\xC4");
  CString sum = CString(L"a") + L"b" + L'c' + CString(L"d");
  sum += "e";
  EXPECT_EQ(sum, L"abcde");
  // The narrow operand is converted before it is joined, so its two bytes add one character.
  EXPECT_EQ(CString(L"x") + "\xD6\xD0", L"x中");
  EXPECT_STREQ(static_cast<LPCWSTR>(sum), L"abcde");
  EXPECT_TRUE(CString(L"a") < CString(L"b"));
  EXPECT_TRUE(CString(L"x") != L"y");
  EXPECT_EQ(CString(L"ÄBC").CompareNoCase(L"äbc"), 0);
  EXPECT_LT(CString(L"abc").Compare(L"abd"), 0);
  CString up = L"Straße Ä";
  // Case is mapped one character to one, so ß, whose upper case would be two letters, stays and
  // the length does not change.
  EXPECT_EQ(up.MakeUpper(), L"STRAßE Ä");
  EXPECT_EQ(up.MakeLower(), L"straße ä");
  EXPECT_EQ(up.MakeReverse(), L"ä eßarts");
  // Second bytes of 936 characters can be ASCII letters; they must stay as they are.
  CStringA gbk =
      "\x81\x41"
      "AB";
  // The 41 after 81 is the second half of a character; just the separate letters A and B change.
  EXPECT_EQ(gbk.MakeLower(),
            "\x81\x41"
            "ab");
  std::map<CString, int> m{{L"k", 1}};
  EXPECT_EQ(m[L"k"], 1);
  CString copy = sum;
  // Writing to the copy must not reach sum, whatever the two share inside.
  copy.SetAt(0, L'z');
  EXPECT_EQ(sum, L"abcde");
  EXPECT_EQ(copy, L"zbcde");
  CString nul(static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(nul.IsEmpty());
  EXPECT_EQ(CString(L'x', 3), L"xxx");
}

TEST(StringFunctions, CompareWithoutCase) {
  EXPECT_EQ(_wcsicmp(L"ÄBC", L"äbc"), 0);
  EXPECT_LT(_wcsicmp(L"abc", L"ABD"), 0);
  EXPECT_EQ(_wcsnicmp(L"HelloX", L"helloY", 5), 0);
  EXPECT_EQ(_stricmp("ABC", "abc"), 0);
  // The letters are compared with case ignored, so d against C is greater; by raw value the
  // lower-case a against A would already decide.
  EXPECT_GT(_strnicmp("abd", "ABC", 3), 0);
  EXPECT_EQ(lstrcmpiW(L"Path\\File", L"PATH\\file"), 0);
  EXPECT_EQ(win::CompareNoCase(L"Привет", L"ПРИВЕТ"), 0);
  EXPECT_LT(win::CompareNoCase(L"ab", L"ABC"), 0);
  wchar_t s[] = L"MiXeD Ä";
  // Seven characters and the terminator make the size of 8.
  EXPECT_EQ(_wcslwr_s(s, 8), 0);
  EXPECT_STREQ(s, L"mixed ä");
  wchar_t cut[] = L"abc";
  EXPECT_EQ(_wcsupr_s(cut, 3), EINVAL);  // not terminated within the size given
  // Converts in place and returns the pointer it was given.
  EXPECT_EQ(CharUpperW(s), s);
  EXPECT_STREQ(s, L"MIXED Ä");
  // A small value in place of a pointer is taken as a single character, and the result comes back
  // the same way.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(uintptr_t(L'Q')))), uintptr_t(L'q'));
}

TEST(StringFunctions, BoundedCopies) {
  // Five places hold four characters and a terminator, the limit that the copies below meet or
  // pass.
  wchar_t buf[5];
  EXPECT_EQ(wcscpy_s(buf, L"abcd"), 0);
  EXPECT_STREQ(buf, L"abcd");
  EXPECT_EQ(wcscpy_s(buf, L"abcde"), ERANGE);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(wcsncpy_s(buf, L"abcdefgh", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(buf, L"abcd");
  // With a count the source may be longer than the buffer: two characters are taken and
  // terminated.
  EXPECT_EQ(wcsncpy_s(buf, 5, L"abcdefgh", 2), 0);
  EXPECT_STREQ(buf, L"ab");
  EXPECT_EQ(wcscat_s(buf, L"cd"), 0);
  EXPECT_STREQ(buf, L"abcd");
  // A join that does not fit clears the buffer, including the text that was there before.
  EXPECT_EQ(wcscat_s(buf, L"e"), ERANGE);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(wcscpy_s(buf, 5, nullptr), EINVAL);
  char a[4];
  EXPECT_EQ(strcpy_s(a, "abc"), 0);
  EXPECT_EQ(strcat_s(a, "d"), ERANGE);
  EXPECT_EQ(strncpy_s(a, "xyz123", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(a, "xyz");
  wchar_t l[4];
  // The count includes the terminator, so 4 copies three characters.
  EXPECT_STREQ(lstrcpynW(l, L"abcdef", 4), L"abc");
  EXPECT_EQ(lstrlenW(L"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

TEST(StringFunctions, Numbers) {
  EXPECT_EQ(_wtoi(L"  -42abc"), -42);
  EXPECT_EQ(_wtoi(L"abc"), 0);
  EXPECT_EQ(_wtoi(L"+7"), 7);
  // Values out of range stop at the nearest limit. The next line shows that long is treated as 32
  // bits, since it ends at INT_MIN.
  EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
  EXPECT_EQ(_wtol(L"-99999999999"), INT_MIN);
  EXPECT_EQ(_wtoi64(L"4294967297"), 4294967297LL);
  // The value is 2^32 + 1, so its low 32 bits are 1.
  EXPECT_EQ(static_cast<uint32_t>(_wtoi64(L"4294967297")), 1u);
  EXPECT_EQ(_wtoi64(L"99999999999999999999"), INT64_MAX);
  EXPECT_EQ(_atoi64(" -9000000000"), -9000000000LL);
  EXPECT_DOUBLE_EQ(_wtof(L" 2.5x"), 2.5);
  EXPECT_EQ(_wcstoui64(L"ff", nullptr, 16), 255u);
  wchar_t buf[12];
  EXPECT_EQ(_itow_s(-255, buf, 12, 10), 0);
  EXPECT_STREQ(buf, L"-255");
  // Only base 10 prints a sign here; in base 16 the 32-bit pattern of -1 is shown as ffffffff.
  EXPECT_EQ(_itow_s(-1, buf, 12, 16), 0);
  EXPECT_STREQ(buf, L"ffffffff");
  // Five digits need six places with the terminator, so a size of 5 fails and empties the buffer.
  EXPECT_EQ(_itow_s(12345, buf, 5, 10), ERANGE);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(_itow_s(1, buf, 12, 1), EINVAL);
  wchar_t big[24];
  EXPECT_EQ(_i64tow_s(INT64_MIN, big, 24, 10), 0);
  EXPECT_STREQ(big, L"-9223372036854775808");
  EXPECT_EQ(_ui64tow_s(UINT64_MAX, big, 24, 10), 0);
  EXPECT_STREQ(big, L"18446744073709551615");
}

}  // namespace
