/*
 * Covers the text helpers: numbers, code page 936 and UTF-8 conversion, hashing, JSON, URL
 * encoding and parsing, query strings, a growing buffer and a shared use count. Most tests compare
 * literal input with exact output, which fixes the handling of malformed bytes, cut escapes and
 * characters outside the code page. The query string helpers of CSplitHLP write values in the code
 * page 936 URL form, not the UTF-8 one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <CantixCommon/CAutoMemBuf.h>
#include <CantixCommon/CSplitHLP.h>
#include <CantixCommon/CZLStrCvt.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixCommon/UrlHelper.h>
#include <CantixCommon/UseCount.h>

TEST(Numbers, ToTextAndBack) {
  EXPECT_EQ(ZL::i2t(-42), L"-42");
  EXPECT_EQ(ZL::u2t(4000000000u), L"4000000000");
  EXPECT_EQ(ZL::i642t(-9000000000LL), L"-9000000000");
  // Above the signed 64-bit maximum of about 9.22e18, so formatting it as signed would print a
  // negative number.
  EXPECT_EQ(ZL::u642t(18000000000000000000ULL), L"18000000000000000000");
  EXPECT_EQ(ZL::f2t(1.5f), L"1.500000");
  EXPECT_EQ(ZL::f2tEx(2.5f), L"2.50");
  // Parsing skips leading blanks and stops at the first character that does not belong to the
  // number. Text without digits gives 0, which callers cannot tell from a real zero.
  EXPECT_EQ(ZL::t2i(L"  -17abc"), -17);
  EXPECT_EQ(ZL::t2i(L"abc"), 0);
  EXPECT_EQ(ZL::t2u(L"4294967297"), 1u);  // 2^32 + 1: low 32 bits
  EXPECT_DOUBLE_EQ(ZL::t2f(L" 3.25x"), 3.25);
}

TEST(CodePages, GbkAndUtf8RoundTrips) {
  const CString chinese(L"\u4E2D\u6587 abc");
  // Each of the two Chinese characters takes two bytes in code page 936, while the ASCII tail
  // keeps one byte per character.
  const std::string gbk = ZL::t2a(chinese);
  EXPECT_EQ(gbk, "\xD6\xD0\xCE\xC4 abc");
  EXPECT_EQ(ZL::a2t(gbk), chinese);
  EXPECT_EQ(ZL::a2t(gbk.c_str()), chinese);
  EXPECT_EQ(ZL::a2t(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(ZL::t2a(CString()), "");
  EXPECT_EQ(ZL::t2a(CString(L"\U0001F600")), "?");  // outside the page: its default character
  const std::string utf8 = "\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(ZL::utf82t(utf8), CString(L"\u4E2D\U0001F600"));
  EXPECT_EQ(ZL::utf2t(utf8), CString(L"\u4E2D\U0001F600"));
  EXPECT_EQ(ZL::t2utf8(CString(L"\u4E2D\U0001F600")), utf8);
  EXPECT_EQ(ZL::WideCharTransToMultiByteUseUTF8Encode(CString(L"\u4E2D")), "\xE4\xB8\xAD");
  EXPECT_EQ(ZL::utf2a("\xE4\xB8\xAD"), "\xD6\xD0");
  EXPECT_EQ(ZL::a2utf8("\xD6\xD0"), "\xE4\xB8\xAD");
  EXPECT_EQ(melodex::WideToAnsiA(L"\u4E2D"), "\xD6\xD0");
  EXPECT_EQ(melodex::AnsiToCString("\xD6\xD0"), L"\u4E2D");
  EXPECT_EQ(melodex::WideToAnsiA(nullptr), "");
}

TEST(StrictUtf8, ValidInvalidAndCut) {
  EXPECT_EQ(melodex::Utf8ToCString("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), CString(L"a\u00E9\u4E2D\U0001F600"));
  EXPECT_EQ(melodex::Utf8ToCString(nullptr), L"");
  EXPECT_EQ(melodex::Utf8ToCString("\xE4\xB8"), L"");      // cut at the end: the decoded part (nothing)
  // A sequence cut off by the end of the text does not count as invalid: what was decoded before
  // it is kept and no replacement character is added.
  EXPECT_EQ(melodex::Utf8ToCString("ab\xE4\xB8"), L"ab");
  // Invalid input takes the system conversion, which replaces what is bad.
  const struct {
    const char* bytes;
    const wchar_t* expected;
  } invalid[] = {{"\xC0\x80", L"\uFFFD\uFFFD"},          // overlong NUL
                 {"x\xED\xA0\x80", L"x\uFFFD\uFFFD\uFFFD"},  // surrogate
                 {"\x80z", L"\uFFFDz"},
                 {"\xF8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}};
  // Each bad byte becomes one U+FFFD, so the three bytes of the surrogate give three of them, and
  // the valid x and z beside bad bytes survive.
  for (const auto& c : invalid) EXPECT_EQ(melodex::Utf8ToCString(c.bytes), c.expected) << c.bytes;
  // The fallback is the system's own conversion of the same bytes.
  EXPECT_EQ(melodex::Utf8ToCString("\xC0\x80"), ZL::utf82t("\xC0\x80"));
}

TEST(HashStr, WordsShiftedAndCombined) {
  EXPECT_EQ(ZL::HashStr(CString()), 0u);
  // The bytes are taken in pairs as little-endian 16-bit words, so a, 0x61, is the low half and b,
  // 0x62, the high half.
  EXPECT_EQ(ZL::HashStr(CString(L"ab")), 0x6261u);
  // The odd last byte forms a word of its own, 0x0063, shifted left by its index 1 to 0xC6; 0x6261
  // xor 0xC6 is 0x62A7.
  EXPECT_EQ(ZL::HashStr(CString(L"abc")), 0x62A7u);
  EXPECT_EQ(ZL::HashStr(CString(L"\u4E2D")), 0xD0D6u);  // hashed as its code page 936 bytes
  // Word 16 wraps the shift back to 0.
  const CString longText(L'a', 34);
  // 34 letters make 17 words of 0x6161. The word at index 16 is shifted by 0 again and so cancels
  // the word at index 0 under xor.
  uint32_t expected = 0;
  for (int i = 0; i < 17; ++i) expected ^= 0x6161u << (i % 16);
  EXPECT_EQ(ZL::HashStr(longText), expected);
}

TEST(Hex16, WideForms) {
  CString digest;
  // Each wide character stands for one byte here. The characters are appended singly because a
  // literal would end at the NUL.
  digest.AppendChar(0x00);
  digest.AppendChar(0xAB);
  ZL::Encode16(digest);
  EXPECT_EQ(digest, L"00AB");
  CString text(L"00ab");
  ZL::Decode16(text);
  // Checked with ASSERT because the next line indexes the second character.
  ASSERT_EQ(text.GetLength(), 2);
  EXPECT_EQ(text[1], 0xAB);
}

TEST(Json, ParsesWithComments) {
  Json::Value v;
  EXPECT_TRUE(ZL::StringToJson("{ // note\n \"a\": [1, 2] }", v));
  EXPECT_EQ(v["a"][1].asInt(), 2);
  EXPECT_FALSE(ZL::StringToJson("{\"a\": ", v));
}

TEST(UrlEncoding, Utf8Form) {
  // This form writes a space as %20 and escapes the tilde, but leaves -_.!*'() as they are.
  CStringW s(L"a b\u4E2D~-_.!*'()");
  melodex::UTF8URLEncode(s);
  EXPECT_EQ(s, L"a%20b%E4%B8%AD%7E-_.!*'()");
  melodex::UTF8URLDecode(s);
  EXPECT_EQ(s, L"a b\u4E2D~-_.!*'()");
  // Decoding accepts more than encoding writes: a plus sign becomes a space, lower-case hex digits
  // work, and the cut %4 at the end stays as text.
  CStringW plus(L"x+y%e4%b8%ad%4");
  melodex::UTF8URLDecode(plus);
  EXPECT_EQ(plus, L"x y\u4E2D%4");
}

TEST(UrlEncoding, Gbk936FormAndCharacterReferences) {
  // Unlike the UTF-8 form, this one writes a space as a plus sign and Chinese characters as their
  // code page 936 bytes.
  CStringW s(L"\u4E2D a*-._~");
  melodex::URLEncode(s);
  EXPECT_EQ(s, L"%D6%D0+a*-._%7E");
  melodex::URLDecode(s);
  EXPECT_EQ(s, L"\u4E2D a*-._~");

  // U+20AC is in the page (0x80); U+0E01 (Thai) and U+1F600 are not: they travel as references.
  CStringW outside(L"\u0E01?\U0001F600");
  // A character outside the page first becomes a decimal reference for each UTF-16 unit, and that
  // text is then percent-encoded. U+0E01 is 3585, so &#3585; travels as %26%233585%3B; U+1F600
  // needs two references, 55357 and 56832. A real question mark becomes %3F and cannot be confused
  // with a lost character.
  melodex::URLEncode(outside);
  EXPECT_EQ(outside, L"%26%233585%3B%3F%26%2355357%3B%26%2356832%3B");
  melodex::URLDecode(outside);
  EXPECT_EQ(outside, L"\u0E01?\U0001F600");

  // Cut or non-hex escapes come through both decoders unchanged, so text with a bare percent sign
  // is not damaged.
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } kept[] = {{L"%", L"%"}, {L"%4", L"%4"}, {L"%zz1", L"%zz1"}, {L"100%", L"100%"}};
  for (const auto& c : kept) {
    CStringW t(c.in);
    melodex::URLDecode(t);
    EXPECT_EQ(t, c.out);
    CStringW u(c.in);
    melodex::UTF8URLDecode(u);
    EXPECT_EQ(u, c.out);
  }
}

TEST(CZLStrCvtTest, ResultsAreTheCallersAndReferencesResolve) {
  auto first = CZLStrCvt::W2Gbk(L"\u4E2D");
  auto second = CZLStrCvt::W2Gbk(std::wstring(100000, L'x').c_str());  // a large conversion in between
  ASSERT_TRUE(first && second);
  // The first result must survive the second conversion; a buffer shared between calls would have
  // been overwritten by now.
  EXPECT_STREQ(first.get(), "\xD6\xD0");
  EXPECT_EQ(std::strlen(second.get()), 100000u);

  // A reference resolves only with decimal digits, a closing semicolon and a value from 1 to
  // 65535; anything else stays as text without stopping the ones after it. Two references that
  // form a surrogate pair join into one character.
  const struct {
    const char* in;
    const wchar_t* out;
  } refs[] = {{"&#65;&#20013;", L"A\u4E2D"},   {"&#0;", L"&#0;"},       {"&#65536;", L"&#65536;"},
              {"&#12a;&#66;", L"&#12a;B"},     {"&#;", L"&#;"},         {"&#55357;&#56832;", L"\U0001F600"},
              {"&#6", L"&#6"},                 {"\xD6\xD0&#", L"\u4E2D&#"}};
  for (const auto& c : refs) {
    auto w = CZLStrCvt::Gbk2W(c.in);
    ASSERT_TRUE(w);
    EXPECT_STREQ(w.get(), c.out) << c.in;
  }
  EXPECT_EQ(CZLStrCvt::Gbk2W(nullptr), nullptr);
  EXPECT_EQ(CZLStrCvt::W2Gbk(nullptr), nullptr);
  auto viaAnsi = CZLStrCvt::W2Gbk2(L"\u6587");
  EXPECT_STREQ(viaAnsi.get(), "\xCE\xC4");
  EXPECT_STREQ(CZLStrCvt::Gbk2W2("\xCE\xC4").get(), L"\u6587");
}

TEST(CAutoMemBufTest, GrowsInSteps) {
  CAutoMemBuf buf;
  EXPECT_EQ(buf.AllocBuf(0), nullptr);
  char* p = buf.AllocBuf(10);
  ASSERT_NE(p, nullptr);
  // Capacity grows in steps of 2048 bytes: 10 bytes take one step, and 5000 below takes three,
  // 6144.
  EXPECT_EQ(buf.Capacity(), 2048u);
  std::memcpy(p, "keep", 5);
  EXPECT_EQ(buf.AllocBuf(2048), p);  // enough room: unchanged
  // Growing carries the old contents over but may move them, so p must not be used after this
  // call.
  char* q = buf.AllocBuf(5000);
  EXPECT_EQ(buf.Capacity(), 6144u);
  EXPECT_STREQ(q, "keep");
}

TEST(UrlHelperTest, ParsesParts) {
  UrlHelper h;
  // The scheme comes out in lower case, while the stored URLs keep the caller's spelling. The path
  // loses its leading slash, the query keeps its question mark, and the folder includes the host
  // without the port.
  CStringW url(L"HTTP://www.example.com:8080/music/a.b/song.mp3?x=1.2");
  ASSERT_TRUE(h.ParseUrl(url));
  EXPECT_TRUE(h.m_bParsed);
  EXPECT_EQ(h.m_strScheme, L"http");
  EXPECT_EQ(h.m_nProtocol, 0);
  EXPECT_EQ(h.m_nPort, 8080);
  EXPECT_EQ(h.m_strHost, L"www.example.com");
  EXPECT_EQ(h.m_strPath, L"music/a.b/song.mp3");
  EXPECT_EQ(h.m_strExt, L".2");  // taken before the query is cut
  EXPECT_EQ(h.m_strQuery, L"?x=1.2");
  EXPECT_EQ(h.m_strFileName, L"song.mp3");
  EXPECT_EQ(h.m_strFolder, L"www.example.com/music/a.b");
  EXPECT_EQ(h.m_strUrlNoPort, L"HTTP://www.example.com/music/a.b/song.mp3?x=1.2");
  EXPECT_EQ(h.m_strUrl, url);
  EXPECT_FALSE(h.m_bSecure);
}

TEST(UrlHelperTest, SchemesPortsAndFailures) {
  // Without a port in the URL, the scheme sets it. https shares protocol 0 with http, so only
  // m_bSecure and the port tell them apart. In the failing rows only the return value is compared.
  const struct {
    const wchar_t* url;
    BOOL ok;
    int protocol, port;
    BOOL secure;
  } cases[] = {{L"https://h/p", TRUE, 0, 443, TRUE},    {L"https://h:8443/p", TRUE, 0, 8443, TRUE},
               {L"ftp://h/p", TRUE, 1, 21, FALSE},      {L"mmsh://h/p", TRUE, 3, 80, FALSE},
               {L"mmsu://h/p", TRUE, 4, 1755, FALSE},   {L"mmst://h/p", TRUE, 5, 1755, FALSE},
               {L"mms://h/p", TRUE, 2, 1755, FALSE},    {L"rtsp://h/p", TRUE, 6, 554, FALSE},
               {L"gopher://h/p", FALSE, 0, 0, FALSE},   {L"http://h:/p", FALSE, 0, 80, FALSE},
               {L"no-scheme/p", FALSE, 0, 0, FALSE}};
  for (const auto& c : cases) {
    UrlHelper h;
    CStringW url(c.url);
    EXPECT_EQ(h.ParseUrl(url), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(h.m_nProtocol, c.protocol) << c.url;
    EXPECT_EQ(h.m_nPort, c.port) << c.url;
    EXPECT_EQ(h.m_bSecure, c.secure) << c.url;
  }
  UrlHelper h;
  CStringW hostOnly(L"http://host:81");
  // With no slash after the host, the call succeeds but the URL is not split: m_bParsed stays
  // FALSE and the host still contains the port. Callers need that flag before they use the parts.
  EXPECT_TRUE(h.ParseUrl(hostOnly));
  EXPECT_FALSE(h.m_bParsed);
  EXPECT_EQ(h.m_strHost, L"host:81");
  CStringW blank(L"about:blank"), empty;
  EXPECT_TRUE(h.ParseUrl(blank));
  EXPECT_FALSE(h.ParseUrl(empty));
}

TEST(CSplitHLPTest, MapRoundTripAndValues) {
  CSplitHLP::MapInfo map;
  ASSERT_TRUE(CSplitHLP::String2Map(L"a=1&b=x%20y", &map));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map[L"b"], L"x y");
  CStringW text;
  CSplitHLP::Map2String(map, text);
  // The space came in as %20 and goes out as a plus sign, so a round trip keeps the values but not
  // the exact text.
  EXPECT_EQ(text, L"a=1&b=x+y");

  map.clear();
  CSplitHLP::String2Map(L"&&novalue&k=v&k=w&", &map);
  // The size is compared before the lookups below, because operator[] on a map adds a key that is
  // missing.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map[L""], L"");
  EXPECT_EQ(map[L"k"], L"w");  // a later pair replaces an earlier one
  EXPECT_FALSE(CSplitHLP::String2Map(L"a=1", nullptr));

  CStringW q(L"b=2&a=1");
  ASSERT_TRUE(CSplitHLP::SaveIntValue(q, L"c", 3));
  // Saving rebuilds the whole query from the map, so the pairs come out sorted by key and the
  // caller's order, b before a, is lost.
  EXPECT_EQ(q, L"a=1&b=2&c=3");
  CSplitHLP::SaveStringValue(q, L"s", L"\u4E2D &");
  EXPECT_EQ(q, L"a=1&b=2&c=3&s=%D6%D0+%26");
  CStringW s;
  ASSERT_TRUE(CSplitHLP::GetStringValue(q, L"s", s));
  EXPECT_EQ(s, L"\u4E2D &");
  int i = -1;
  EXPECT_TRUE(CSplitHLP::GetIntValue(q, L"c", i));
  EXPECT_EQ(i, 3);
  // Set back to -1 to show that a missing key leaves the output variable untouched, which lets
  // callers put a default in it first.
  i = -1;
  EXPECT_FALSE(CSplitHLP::GetIntValue(q, L"zz", i));
  EXPECT_EQ(i, -1);
  CSplitHLP::SaveDoubleValue(q, L"d", 0.5);
  double d = 0;
  EXPECT_TRUE(CSplitHLP::GetDoubleValue(q, L"d", d));
  EXPECT_DOUBLE_EQ(d, 0.5);
  unsigned u = 0;
  // Larger than a signed 32-bit int can hold, so it comes back whole only if both directions treat
  // it as unsigned.
  CSplitHLP::SaveUintValue(q, L"u", 4000000000u);
  EXPECT_TRUE(CSplitHLP::GetUintValue(q, L"u", u));
  EXPECT_EQ(u, 4000000000u);
  CStringW k, v;
  EXPECT_FALSE(CSplitHLP::EqualSplit(L"=x", k, v));
  EXPECT_EQ(CSplitHLP::CharToHex('\xE4'), "E4");
}

TEST(UseCountTest, SharesAndReattaches) {
  UseCount a;
  EXPECT_EQ(a.GetCount(), 1);
  UseCount b(a);
  EXPECT_EQ(a.GetCount(), 2);
  EXPECT_FALSE(b.Reattach(a));  // same count: unchanged
  EXPECT_EQ(a.GetCount(), 2);
  UseCount c;
  // TRUE tells the caller that c was the last user of its old count, so whatever that count
  // guarded can now be freed.
  EXPECT_TRUE(c.Reattach(a));  // c's own count ends
  EXPECT_EQ(a.GetCount(), 3);
  {
    UseCount d;
    UseCount e(d);
    // e leaves the count it shared with d, which falls to 1, and joins a's, which rises to 4 until
    // the block ends and e is destroyed.
    EXPECT_FALSE(e.Reattach(a));  // d still uses the old count
    EXPECT_EQ(d.GetCount(), 1);
  }
  EXPECT_EQ(a.GetCount(), 3);
  b = b;  // self-assignment changes nothing
  EXPECT_EQ(a.GetCount(), 3);
}
