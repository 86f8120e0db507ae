/*
 * Checks how CMarkup reads and writes files in different encodings. Tests write exact bytes into a
 * temporary folder, load them, and compare the text as well as GetError, which after a successful
 * load or save holds a report that includes the encoding. Saved files are compared byte for byte.
 * The last test needs no files and calls the UTF conversion functions directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <CantixCommon/Markup.h>
#include <win/file.h>
#include <win/text.h>

#include <fstream>
#include <sstream>

#include "testing/TestHome.h"

namespace {

// The test framework builds a new fixture for each test, so each one gets its own folder. Paths
// are wide strings because CMarkup takes them so, and the helpers turn them back into UTF-8 for
// the streams.
class MarkupFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vocora::testing::MakeTempDir("markup"); }
  std::wstring Path(const char* name) { return win::Utf8ToWide(dir_ + "/" + name); }
  void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream(win::WideToUtf8(path), std::ios::binary) << bytes;
  }
  std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(win::WideToUtf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// The declaration names no encoding, so Save can only know the format from the flags that Load
// left in the object. The note sign lies outside the 16-bit range and checks that a surrogate pair
// survives both ways.
TEST_F(MarkupFile, Utf16LeWithBomRoundTripsByteForByte) {
  const std::string bytes =
      "\xFF\xFE" + win::ToUtf16LE(L"<?xml version=\"1.0\"?>\r\n<歌词 t=\"\U0001F3B5\">一二</歌词>\r\n");
  const std::wstring in = Path("le.xml"), out = Path("le-out.xml");
  WriteBytes(in, bytes);
  CMarkup m;
  ASSERT_TRUE(m.Load(in)) << m.GetError();
  EXPECT_EQ(m.GetDocFlags() & CMarkup::MDF_UTF16LEFILE, CMarkup::MDF_UTF16LEFILE);
  ASSERT_TRUE(m.FindElem());
  EXPECT_EQ(m.GetData(), L"一二");
  EXPECT_EQ(m.GetAttrib(L"t"), L"\U0001F3B5");
  ASSERT_TRUE(m.Save(out)) << m.GetError();
  EXPECT_EQ(ReadBytes(out), bytes);
}

TEST_F(MarkupFile, Utf8WithoutDeclarationStartingWithTagIsUtf8) {
  const std::wstring path = Path("u8.xml");
  WriteBytes(path, "<a>\xE4\xB8\x80</a>");
  CMarkup m;
  ASSERT_TRUE(m.Load(path));
  m.FindElem();
  EXPECT_EQ(m.GetData(), L"一");
  // rfind with position 0 tests for a prefix: the report must begin with the encoding name.
  EXPECT_EQ(m.GetError().rfind(L"UTF-8", 0), 0u) << m.GetError();
}

TEST_F(MarkupFile, DeclaredGbkIsReadThroughCodePage936) {
  // The declaration wins over the bytes: the UTF-8 bytes of "一" (E4 B8 80) read as GBK give two characters.
  const std::wstring path = Path("gbk.xml");
  // The bar keeps the two samples apart, so the part behind it can be checked alone.
  WriteBytes(path, "<?xml version=\"1.0\" encoding=\"gbk\"?><a>\xE4\xB8\x80|\xD2\xBB</a>");
  CMarkup m;
  ASSERT_TRUE(m.Load(path));
  m.FindElem(L"a");
  const std::wstring data = m.GetData();
  EXPECT_EQ(data, win::MultiByteToWide("\xE4\xB8\x80|\xD2\xBB", 936));
  EXPECT_EQ(data.substr(data.find(L'|') + 1), L"一");  // D2 BB is GBK for it
  EXPECT_EQ(m.GetError().rfind(L"gbk", 0), 0u) << m.GetError();
  EXPECT_EQ(CMarkup::x_GetEncodingCodePage(L"GBK"), 936);
  EXPECT_EQ(CMarkup::x_GetEncodingCodePage(L"UTF-32LE"), 65005);
  EXPECT_EQ(CMarkup::x_GetEncodingCodePage(L"no-such"), -1);
  EXPECT_EQ(CMarkup::x_GetEncodingCodePage(L""), 0);
}

TEST_F(MarkupFile, SavesInTheDeclaredEncoding) {
  const std::wstring path = Path("save.xml");
  CMarkup m(MCD_CSTR(L"<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<a>一</a>"));
  // The declaration inside the document picks the encoding, so the character is written as the two
  // bytes D2 BB.
  ASSERT_TRUE(m.Save(path));
  EXPECT_EQ(ReadBytes(path), "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<a>\xD2\xBB</a>");
  EXPECT_NE(m.GetError().find(L"length"), std::wstring::npos);
}

TEST_F(MarkupFile, Utf8BomAndBigEndian) {
  const std::wstring a = Path("bom8.xml"), b = Path("be.xml");
  WriteBytes(a, "\xEF\xBB\xBF<a>x</a>");
  std::string be = win::ToUtf16LE(L"<b>y</b>");
  // Swapping the bytes of each pair turns the little-endian text into big-endian.
  for (size_t i = 0; i + 1 < be.size(); i += 2)
    std::swap(be[i], be[i + 1]);
  WriteBytes(b, "\xFE\xFF" + be);
  CMarkup m;
  ASSERT_TRUE(m.Load(a));
  EXPECT_TRUE(m.GetDocFlags() & CMarkup::MDF_UTF8PREAMBLE);
  ASSERT_TRUE(m.Load(b));
  EXPECT_EQ(m.GetDoc(), L"<b>y</b>");
  EXPECT_NE(m.GetError().find(L"endian swap"), std::wstring::npos);
}

TEST_F(MarkupFile, MissingFileAndFailedSaveKeepState) {
  CMarkup m(MCD_CSTR(L"<a/>"));
  EXPECT_FALSE(m.Load(Path("missing.xml")));
  EXPECT_FALSE(m.GetError().empty());
  EXPECT_EQ(m.GetDoc(), L"<a/>");
  // A save into a folder that cannot be written keeps the old file.
  const std::wstring path = Path("keep.xml");
  WriteBytes(path, "<old/>");
  // Without write permission on the folder no new file can be created in it. The permission is
  // given back before any check can end the test.
  chmod(dir_.c_str(), 0500);
  const bool saved = m.Save(path);
  chmod(dir_.c_str(), 0700);
  // Root is not held back by permission bits, so the outcome is checked only for other users.
  if (getuid() != 0) {
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(path), "<old/>");
  }
}

TEST_F(MarkupFile, NullsAreRemovedAndAnsiIsTheFallback) {
  const std::wstring path = Path("nulls.txt");
  // The explicit length keeps the bytes after the embedded null, where a plain C string would end
  // after "ab". 0x81 cannot start a UTF-8 character, which forces the fallback.
  WriteBytes(path, std::string("ab\0\x81\x40", 5));  // GBK for U+4E02, not UTF-8
  MCD_STR doc, result;
  int flags = 0;
  ASSERT_TRUE(CMarkup::ReadTextFile(path, doc, &result, &flags));
  EXPECT_EQ(doc, L"ab\u4E02");
  EXPECT_NE(result.find(L"(1 nulls removed)"), std::wstring::npos) << result;
  EXPECT_EQ(result.rfind(L"ANSI ", 0), 0u) << result;
}

TEST(MarkupUtf, DecodeAndDetect) {
  const char* p = "\xE4\xB8\x80";
  // 4 from E4, 38 from B8 and 0 from 80, in hex, shifted by 12, 6 and 0 bits, add up to 0x4E00.
  EXPECT_EQ(CMarkup::DecodeCharUTF8(p, p + 3), 0x4E00);
  const char* bad = "\xE4\x41";
  EXPECT_EQ(CMarkup::DecodeCharUTF8(bad, bad + 2), -1);
  const char* cut = "\xE4\xB8";
  EXPECT_EQ(CMarkup::DecodeCharUTF8(cut, cut + 2), -1);
  int n = 0;
  EXPECT_TRUE(CMarkup::DetectUTF8("plain", 5, &n));
  // The count covers only characters outside ASCII, so plain text gives 0 and the three-byte
  // character below gives 1.
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(CMarkup::DetectUTF8("a\xE4\xB8\x80", 4, &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(CMarkup::DetectUTF8("\x81\x40", 2));
  unsigned short u16[8];
  // With no buffer the call only counts: one unit for the letter and two for the surrogate pair.
  EXPECT_EQ(CMarkup::UTF8To16(nullptr, "a\xF0\x9F\x8E\xB5", 5), 3);
  CMarkup::UTF8To16(u16, "a\xF0\x9F\x8E\xB5", 5);
  const unsigned short* q = u16 + 1;
  EXPECT_EQ(CMarkup::DecodeCharUTF16(q, u16 + 3), 0x1F3B5);
  // UTF16To8 is given the size of the output but no input length, so the input needs a terminating
  // zero.
  u16[3] = 0;
  char out[8];
  EXPECT_EQ(CMarkup::UTF16To8(out, u16, 8), 5);
  EXPECT_STREQ(out, "a\xF0\x9F\x8E\xB5");
  // Three bytes have room for the letter but not for the four-byte character, which must be left
  // out whole and not cut.
  EXPECT_EQ(CMarkup::UTF16To8(out, u16, 3), 1);  // the pair does not fit
}

}  // namespace
