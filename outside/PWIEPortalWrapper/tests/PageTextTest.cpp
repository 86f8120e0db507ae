// Saved page bytes to text: the byte-order mark, else the page's charset declaration, else UTF-8.
#include <gtest/gtest.h>

#include <string>

#include <PWIEPortalWrapper/PageText.h>

namespace {

using std::string_literals::operator""s;

// Runs a table of pages through DecodePageBytes. The s suffix keeps a literal's full length, so
// embedded NULs reach the decoder. The "a\xFF" "b" literals are split because b is a hex digit and
// would join the escape. In the window row, 5000 spaces push the declaration past the first 4096
// bytes, so gbk is ignored and E6 AD 8C reads as one UTF-8 character.
TEST(PageText, EncodingComesFromTheMarkThenTheDeclarationThenUtf8) {
  const struct {
    const char* name;
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"GBK page keeps its declaration",
       "<html><head><meta charset=\"gbk\"></head><body>\xD6\xD0\xCE\xC4</body></html>\0"s,
       L"<html><head><meta charset=\"gbk\"></head><body>中文</body></html>"},
      {"Content-Type meta naming GB2312 reads as GBK",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=GB2312\">\xD6\xD0"s,
       L"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=GB2312\">中"},
      {"GB18030 four-byte character", "<meta charset='gb18030'>\x94\x39\xFC\x36"s, L"<meta charset='gb18030'>😀"},
      {"Big5", "<meta charset=big5>\xBA\x71"s, L"<meta charset=big5>歌"},
      {"no declaration is UTF-8", "<p>\xE6\xAD\x8C</p>"s, L"<p>歌</p>"},
      {"a name the platform lacks is UTF-8", "<meta charset=\"x-made-up\">\xE6\xAD\x8C"s,
       L"<meta charset=\"x-made-up\">歌"},
      {"UTF-8 mark wins over a declaration", "\xEF\xBB\xBF<meta charset=gbk>\xE6\xAD\x8C"s, L"<meta charset=gbk>歌"},
      {"UTF-16LE mark", "\xFF\xFE<\0p\0>\0\x4C\x6B\0\0"s, L"<p>歌"},
      {"UTF-16BE mark", "\xFE\xFF\0<\0p\0>\x6B\x4C"s, L"<p>歌"},
      {"a declaration past the head window does not count", std::string(5000, ' ') + "<meta charset=gbk>\xE6\xAD\x8C",
       std::wstring(5000, L' ') + L"<meta charset=gbk>歌"},
      {"invalid UTF-8 becomes a replacement and the text goes on",
       "a\xFF"
       "b"s,
       L"a\xFFFD"
       L"b"},
      {"a NUL ends the bytes", "ab\0cd"s, L"ab"},
      {"nothing", ""s, L""},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the row's name is added to a failure message to tell
    // which page went wrong.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pwie::DecodePageBytes(c.bytes), c.text);
  }
}

}  // namespace
