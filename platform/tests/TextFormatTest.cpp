/*
 * Checks the printf-style formatters, from win::FormatW and win::FormatA to the bounded CRT-style
 * calls. The first tests fix the meaning of the conversions, which differs from the C library in
 * places: %s follows the width of the format, %S means the other width, and long is 32 bits. Text
 * that changes width passes through page 936. The later tests fix what each call does when the
 * result does not fit: empty the buffer, cut the text, or leave out the terminator.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdarg.h>

#include <string>

#include <win/text.h>

namespace {

TEST(Format, StringMeaningsFollowTheFormatWidth) {
  // %s and %S swap meaning between the wide and the narrow formatter, while %hs and %ls name their
  // width and stay the same in both.
  EXPECT_EQ(win::FormatW(L"%s|%S|%hs|%ls|%ws", L"wide", "narrow", "h", L"l", L"w"), L"wide|narrow|h|l|w");
  EXPECT_EQ(win::FormatA("%s|%S|%hs|%ls", "narrow", L"wide", "h", L"l"), "narrow|wide|h|l");
  // Narrow text crosses over through the ANSI page, 936.
  EXPECT_EQ(win::FormatW(L"[%S]", "\xD6\xD0\xCE\xC4"), L"[中文]");
  EXPECT_EQ(win::FormatA("[%S]", L"中文"), "[\xD6\xD0\xCE\xC4]");
  // Null text prints as "(null)" for either width. The casts give the variable arguments the
  // pointer type that each conversion reads.
  EXPECT_EQ(win::FormatW(L"%s %S", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
            L"(null) (null)");
}

TEST(Format, CharactersFollowTheFormatWidth) {
  EXPECT_EQ(win::FormatW(L"%c%C%hc%lc", L'中', 'a', 'b', L'文'), L"中ab文");
  // In a narrow format %C takes a wide character, and 中 comes out as its two bytes in page 936.
  EXPECT_EQ(win::FormatA("%c%C%lc", 'x', L'中', L'y'), "x\xD6\xD0y");
  EXPECT_EQ(win::FormatW(L"[%3c|%-3c]", L'a', L'b'), L"[  a|b  ]");
}

// got is computed while the table is being built, so one row can hold a call with any argument
// types.
struct NumberCase {
  std::wstring got;
  const wchar_t* want;
};

TEST(Format, Numbers) {
  // Narrow sizes wrap: 70000 - 65536 = 4464 for %hd and 300 - 256 = 44 for %hhu. A negative width
  // given through * means left alignment, so -4 prints "3   ". In %5.1S the precision cuts "xyz"
  // to "x" before the width pads it to five.
  const NumberCase cases[] = {
      {win::FormatW(L"%d %i %u", -7, 8, 4294967295u), L"-7 8 4294967295"},
      {win::FormatW(L"%I64d %I64u %I64x", int64_t(-9000000000), UINT64_MAX, uint64_t(0xABCDEF012345)),
       L"-9000000000 18446744073709551615 abcdef012345"},
      {win::FormatW(L"%lld %llu", -1LL, 1ULL << 40), L"-1 1099511627776"},
      // long is 32-bit on Windows: %ld reads 32 bits even when 64 were passed.
      {win::FormatW(L"%ld|%lu|%lx", int64_t(0x100000005), int64_t(-1), 0x1FFFFFFFFLL), L"5|4294967295|ffffffff"},
      {win::FormatW(L"%I32d %Iu %Id %zu", -3, size_t(1) << 33, intptr_t(-2), size_t(9)), L"-3 8589934592 -2 9"},
      {win::FormatW(L"%hd %hu %hhu", 70000, 70000, 300), L"4464 4464 44"},
      {win::FormatW(L"[%5d|%-5d|%05d|%+d|% d|%.3d]", 42, 42, 42, 42, 42, 7), L"[   42|42   |00042|+42| 42|007]"},
      {win::FormatW(L"[%*d|%-*d|%*d]", 4, 1, 4, 2, -4, 3), L"[   1|2   |3   ]"},
      {win::FormatW(L"%x %X %#x %o %#o", 255, 255, 255, 8, 8), L"ff FF 0xff 10 010"},
      {win::FormatW(L"%f|%.2f|%.*f|%8.3f|%-8.1f|", 1.5, 2.5, 1, 3.25, 1234.5678, 2.0),
       L"1.500000|2.50|3.2|1234.568|2.0     |"},
      {win::FormatW(L"%e|%G|%g", 12345.678, 0.000012, 100000.0), L"1.234568e+04|1.2E-05|100000"},
      {win::FormatW(L"%Lf", static_cast<long double>(0.25)), L"0.250000"},
      {win::FormatW(L"100%% done %d%%", 5), L"100% done 5%"},
      {win::FormatW(L"[%5s|%-5s|%.2s|%.*s|%5.1S]", L"ab", L"ab", L"abcdef", 3, L"abcdef", "xyz"),
       L"[   ab|ab   |ab|abc|    x]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
  // The narrow formatter follows the same size rules: 0x100000009 read as a 32-bit long is 9.
  EXPECT_EQ(win::FormatA("%I64d|%ld|%5.2f|%-4s|", int64_t(1) << 40, 0x100000009LL, 3.14159, "a"),
            "1099511627776|9| 3.14|a   |");
}

// The common integer forms have a path of their own: it must give what the C library gives for every width, flag
// and size, extremes included.
TEST(Format, PlainIntegersMatchTheCLibrary) {
  // Covers the edges of the 16-, 32- and 64-bit ranges. The lowest values are written as a
  // subtraction because their magnitude does not fit the signed type.
  const long long values[] = {0, 1, -1, 7, -42, 255, 65535, 2147483647LL, -2147483647LL - 1, 4294967295LL,
                              0x7FFFFFFFFFFFFFFFLL, -0x7FFFFFFFFFFFFFFFLL - 1};
  // With "-0" the left alignment wins over the zero padding.
  const wchar_t* flags[] = {L"", L"-", L"0", L"-0"};
  // The longest output of these values has 20 characters, so width 25 pads in each case and width
  // 1 in none.
  const wchar_t* widths[] = {L"", L"1", L"5", L"12", L"25"};
  for (const wchar_t* flag : flags)
    for (const wchar_t* width : widths)
      for (const wchar_t* conv : {L"d", L"i", L"u", L"x", L"X", L"lld", L"llu", L"llx", L"hd", L"hu", L"hhX"})
        for (long long v : values) {
          std::wstring format = std::wstring(L"[%") + flag + width + conv + L"]";
          wchar_t want[128];
          // The argument type must match the conversion: the "ll" forms get the full value, the
          // others an int, so 4294967295 arrives there as -1. Reference and tested call get the
          // same cast.
          bool wide = conv[0] == L'l';
          if (wide)
            swprintf(want, 128, format.c_str(), v);
          else
            swprintf(want, 128, format.c_str(), static_cast<int>(v));
          std::wstring got =
              wide ? win::FormatW(format.c_str(), v) : win::FormatW(format.c_str(), static_cast<int>(v));
          EXPECT_EQ(std::wstring(want), got) << win::WideToUtf8(format) << " " << v;
        }
}

TEST(Format, AsciiNarrowTextKeepsWidthAndPrecision) {
  EXPECT_EQ(win::FormatW(L"[%6S|%-6S|%.3S|%6.2hs]", "abc", "abc", "abcdef", "xyz"), L"[   abc|abc   |abc|    xy]");
  // Once a byte is not ASCII the whole text goes through the code page.
  EXPECT_EQ(win::FormatW(L"[%S]", "ab\xD6\xD0"), L"[ab中]");
  // Precision counts characters of the wide result, not source bytes: "ab中" is three characters
  // though it takes four bytes.
  EXPECT_EQ(win::FormatW(L"[%.3S]", "ab\xD6\xD0"), L"[ab中]");
}

TEST(Format, PointerIsUpperHexAtPointerWidth) {
  // Sixteen digits, filled with zeros, in upper case and without a 0x prefix.
  EXPECT_EQ(win::FormatW(L"%p", reinterpret_cast<void*>(0x12AB)), L"00000000000012AB");
  EXPECT_EQ(win::FormatA("%p", nullptr), "0000000000000000");
}

// Formats into a text that is kept between lines (the log's buffers): appends, and a failed format leaves the
// text as it was.
TEST(Format, AppendFormatAddsToTheTextOrLeavesItAlone) {
  // VAppendFormatW takes a va_list, so this variadic lambda opens and closes one around each call.
  auto append = [](std::wstring& out, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = win::VAppendFormatW(out, format, args);
    va_end(args);
    return ok;
  };
  std::wstring out = L"kept|";
  std::string longAscii(300, 'a');
  EXPECT_TRUE(append(out, L"%u %S %p", 123456789u, longAscii.c_str(), reinterpret_cast<void*>(0xFF)));
  EXPECT_EQ(out, L"kept|123456789 " + std::wstring(300, L'a') + L" 00000000000000FF");
  // %k is not a known conversion. It comes after text that could already have been appended, so
  // the next check shows that no partial "1 then " stays behind.
  EXPECT_FALSE(append(out, L"%d then %k", 1));
  EXPECT_EQ(out, L"kept|123456789 " + std::wstring(300, L'a') + L" 00000000000000FF");
  // The sixteen digits are padded like other text: four spaces in front for width 20, two behind
  // for 18.
  EXPECT_EQ(win::FormatW(L"[%20p|%-18p]", nullptr, reinterpret_cast<void*>(1)),
            L"[    0000000000000000|0000000000000001  ]");
}

TEST(Format, PrecisionNeverSplitsAnAnsiCharacter) {
  // Three bytes of room hold one double-byte character, not one and a half.
  EXPECT_EQ(win::FormatA("[%.3S]", L"中文"), "[\xD6\xD0]");
  // In wide output the precision counts characters, so 1 keeps the whole of 中.
  EXPECT_EQ(win::FormatW(L"[%.1S]", "\xD6\xD0\xCE\xC4"), L"[中]");
}

TEST(Format, RefusedAndMalformedFormatsFail) {
  int n = 0;
  // Starts with text so that the emptying by the failed call can be seen.
  wchar_t buf[16] = L"untouched";
  errno = 0;
  // %n is refused rather than carried out: the call fails with EINVAL, clears the buffer and
  // leaves n at 0.
  EXPECT_EQ(swprintf_s(buf, 16, L"a%n", &n), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(n, 0);
  // win::FormatW has no error result, so a bad or null format gives an empty string.
  EXPECT_EQ(win::FormatW(L"ends with %"), L"");
  EXPECT_EQ(win::FormatW(L"%k", 1), L"");
  EXPECT_EQ(_scwprintf(L"%n", &n), -1);
  EXPECT_EQ(win::FormatW(nullptr), L"");
}

TEST(Format, SwprintfSIsAllOrNothing) {
  wchar_t buf[6];
  // Five digits and the terminator fill the six places exactly; with a size of 5 the same number
  // fails and empties the buffer.
  EXPECT_EQ(swprintf_s(buf, 6, L"%d", 12345), 5);
  EXPECT_STREQ(buf, L"12345");
  errno = 0;
  EXPECT_EQ(swprintf_s(buf, 5, L"%d", 12345), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buf[0], L'\0');
  wchar_t arr[4];
  // This form takes the size from the array, so four places hold at most three characters.
  EXPECT_EQ(swprintf_s(arr, L"%s", L"abc"), 3);
  EXPECT_EQ(swprintf_s(arr, L"%s", L"abcd"), -1);
  char a[4];
  EXPECT_EQ(sprintf_s(a, "%d", 123), 3);
  EXPECT_STREQ(a, "123");
  EXPECT_EQ(sprintf_s(a, 4, "%d", 1234), -1);
  EXPECT_EQ(a[0], '\0');
}

TEST(Format, SnwprintfSTruncates) {
  wchar_t buf[8];
  // _TRUNCATE keeps what fits, here seven characters and a terminator, and reports the cut as -1.
  EXPECT_EQ(_snwprintf_s(buf, 8, _TRUNCATE, L"%s", L"0123456789"), -1);
  EXPECT_STREQ(buf, L"0123456");
  EXPECT_EQ(_snwprintf_s(buf, 8, _TRUNCATE, L"abc"), 3);
  EXPECT_STREQ(buf, L"abc");
  // A count smaller than the buffer also cuts: four characters are kept and terminated, and the
  // result is -1.
  EXPECT_EQ(_snwprintf_s(buf, 8, 4, L"abcdef"), -1);
  EXPECT_STREQ(buf, L"abcd");
  // Seven characters with a count of 7 are not cut, and the terminator takes the eighth place.
  EXPECT_EQ(_snwprintf_s(buf, 8, 7, L"abcdefg"), 7);
  // A count past the buffer is no permission to overflow it.
  errno = 0;
  EXPECT_EQ(_snwprintf_s(buf, 8, 10, L"0123456789"), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buf[0], L'\0');
  wchar_t arr[5];
  EXPECT_EQ(_snwprintf_s(arr, _TRUNCATE, L"%d", 123456), -1);
  EXPECT_STREQ(arr, L"1234");
  char a[5];
  EXPECT_EQ(_snprintf_s(a, _TRUNCATE, "%s", "abcdef"), -1);
  EXPECT_STREQ(a, "abcd");
  EXPECT_EQ(_snprintf_s(a, 5, _TRUNCATE, "%s", "ab"), 2);
}

TEST(Format, LegacySnwprintfTerminatesOnlyWithRoom) {
  // The '#' filling shows which places a call has written.
  wchar_t buf[6] = {L'#', L'#', L'#', L'#', L'#', L'#'};
  EXPECT_EQ(_snwprintf(buf, 4, L"abcd"), 4);
  EXPECT_EQ(buf[4], L'#');  // exactly full: no terminator
  EXPECT_EQ(_snwprintf(buf, 4, L"abcdef"), -1);
  // Compared by length because the cut text has no terminator; the '#' in the fifth place must
  // still be there.
  EXPECT_EQ(std::wstring(buf, 5), L"abcd#");
  EXPECT_EQ(_snwprintf(buf, 4, L"ab"), 2);
  EXPECT_STREQ(buf, L"ab");
  // A null buffer of size 0 asks for the length only.
  EXPECT_EQ(_snwprintf(nullptr, 0, L"%d", 12345), 5);
  char a[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(_snprintf(a, 3, "%s", "abc"), 3);
  EXPECT_EQ(a[3], '#');
}

TEST(Format, LengthQueriesAndWsprintf) {
  // Two letters, the dash and eleven digits make 14.
  EXPECT_EQ(_scwprintf(L"%s-%I64d", L"ab", int64_t(12345678901)), 14);
  EXPECT_EQ(_scprintf("%05d", 3), 5);
  wchar_t big[1100];
  std::wstring longText(1500, L'x');
  // wsprintfW stops at 1024 characters with the terminator, which the larger buffer makes visible:
  // 1500 become 1023.
  EXPECT_EQ(wsprintfW(big, L"%s", longText.c_str()), 1023);
  EXPECT_EQ(wcslen(big), 1023u);
  EXPECT_EQ(wsprintfW(big, L"%d:%s", 7, L"ok"), 4);
  EXPECT_STREQ(big, L"7:ok");
  char small[32];
  EXPECT_EQ(wsprintfA(small, "%S=%u", L"id", 9u), 4);
  EXPECT_STREQ(small, "id=9");
}

// Uses one va_list for two calls, first to measure and then to format. A mismatch returns -100,
// which can be taken neither for a length nor for the -1 of a failed call.
int VaHelper(wchar_t* buf, size_t n, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = _vscwprintf(fmt, args);  // the va_list must still be usable afterwards
  int r = _vsnwprintf_s(buf, n, _TRUNCATE, fmt, args);
  va_end(args);
  return len == r ? r : -100;
}

TEST(Format, VaListIsNotConsumedByALengthQuery) {
  wchar_t buf[32];
  EXPECT_EQ(VaHelper(buf, 32, L"%s/%d/%I64u", L"a", 2, uint64_t(3)), 5);
  EXPECT_STREQ(buf, L"a/2/3");
}

}  // namespace
