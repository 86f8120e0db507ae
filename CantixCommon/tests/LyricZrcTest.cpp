/*
 * Exercises CZrcParser on real files in a temporary directory, both plain and enciphered. Some
 * tests save with one parser and read back with another, so the result must come from the file and
 * not from memory. Others craft the bytes themselves with WriteBytes and Encipher, then check the
 * load result (1 or 0), the entry texts and the diagnostic dump. The cipher keys are shared state
 * outside the parser, so the fixture resets them after its tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <CantixCommon/Compression.h>
#include <CantixCommon/Des.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/LyricKeys.h>
#include <CantixCommon/ZrcParser.h>
#include <win/file.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/TestHome.h"

namespace {

class LyricZrc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vocora::testing::MakeTempDir("zrc");
    // The diagnostic copy goes to the system's own temporary folder (the cache root's "Temp/"), never to TMPDIR.
    const char* tmp = getenv("TMPDIR");
    strayFile_ = std::string(tmp ? tmp : "/tmp") + "/errZrc.zrc";
    errFile_ = win::ToNativePath(melodex::GetTempFolder().GetString()) + "errZrc.zrc";
    // Equality would mean the temp folder came back empty and the dump path was relative to the
    // working directory.
    ASSERT_NE(errFile_, "errZrc.zrc");
    // A dump left by an earlier test would otherwise satisfy or break the existence checks.
    std::filesystem::remove(errFile_);
  }
  void TearDown() override {
    // KeysAreASetting replaces the shared keys; without this reset a failure halfway through it
    // would spoil later tests.
    melodex::ResetLyricKeys();
    EXPECT_FALSE(std::filesystem::exists(strayFile_));
  }
  std::wstring Path(const char* name) { return win::Utf8ToWide(dir_ + "/" + name); }
  void WriteBytes(const std::wstring& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // parser opens the file.
    std::ofstream(win::WideToUtf8(path), std::ios::binary) << bytes;
  }
  // A file that cannot be opened yields an empty string, so a missing dump shows up as size 0.
  std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // An enciphered file whose body is `plain` compressed, made the way the service makes them.
  std::string Encipher(const std::string& plain) {
    uLongf n = compressBound(uLong(plain.size()));
    // The 8 spare zero bytes leave room for rounding the compressed length up to a whole cipher
    // block.
    std::string body(n + 8, '\0');
    melodex::CompressCommon(reinterpret_cast<Bytef*>(body.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                            uLong(plain.size()));
    // Rounds up to a multiple of 8, the DES block size: 13 compressed bytes become 20 / 8 * 8 =
    // 16, the last 3 being zero padding.
    body.resize((n + 7) / 8 * 8);
    auto keys = melodex::GetLyricKeys();
    auto* d = reinterpret_cast<unsigned char*>(body.data());
    // Three passes in place, des, Ddes, des, each with its own key; the order matters because
    // loading has to undo them in reverse.
    melodex::des(d, reinterpret_cast<const unsigned char*>(keys[0].data()), int(body.size()));
    melodex::Ddes(d, reinterpret_cast<const unsigned char*>(keys[1].data()), int(body.size()));
    melodex::des(d, reinterpret_cast<const unsigned char*>(keys[2].data()), int(body.size()));
    return body;
  }
  std::string dir_;
  std::string errFile_;
  std::string strayFile_;
};

// Declares two billion entries but holds two, with types 1 and 3, so lookups by type differ from
// lookups by position. The first text carries entities that must come back unescaped.
const wchar_t kTwoEntries[] =
    L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ZrcInfos>\r\n<ZrcHeadInfo SaveTime=\"1\" Version=\"7\"/>\r\n"
    L"<LyricInfo LyricCount=\"2000000000\">\r\n<Lyric_1 LyricType=\"1\" LyricContent=\"第一 &amp; &quot;quoted&quot;\"/>\r\n"
    L"<Lyric_2 LyricType=\"3\" LyricContent=\"second\"/>\r\n</LyricInfo>\r\n</ZrcInfos>\r\n";

TEST_F(LyricZrc, EncipheredRoundTripWithChineseText) {
  CZrcParser writer;
  writer.AddNewLyricContent(5, L"[00:01.00]你好，世界 <&> \"引号\"");
  const std::wstring path = Path("song.zrc");
  ASSERT_EQ(writer.SaveZrc(path, true), 1);
  EXPECT_EQ(ReadBytes(win::WideToUtf8(path)).rfind("[offset:0]\n", 0), 0u);  // plain offset line first

  CZrcParser reader;
  ASSERT_EQ(reader.LoadZrc(path), 1);
  ASSERT_EQ(reader.GetEntries().size(), 1u);
  // The entry was added with 5 but is expected back as type 1.
  EXPECT_EQ(reader.GetEntries()[0].nType, 1);
  EXPECT_EQ(reader.GetLyricContent(1), L"[offset:0]\n[00:01.00]你好，世界 <&> \"引号\"");
  EXPECT_EQ(reader.GetVersion(), 100);
}

TEST_F(LyricZrc, BodyLongerThanTheOldFixedBufferRoundTrips) {
  std::wstring text;
  // The varying numbers keep the lines distinct; each holds at least 12 UTF-8 bytes, so 4000 of
  // them pass the 30720 asserted below.
  for (int i = 0; i < 4000; ++i)
    text += L"[" + std::to_wstring(i) + L"]歌词行" + std::to_wstring(i * 7919 % 1000);
  ASSERT_GT(win::WideToUtf8(text).size(), 30720u);
  CZrcParser writer;
  writer.AddNewLyricContent(1, text);
  const std::wstring path = Path("long.zrc");
  ASSERT_EQ(writer.SaveZrc(path, true), 1);
  CZrcParser reader;
  ASSERT_EQ(reader.LoadZrc(path), 1);
  EXPECT_EQ(reader.GetLyricContent(1), L"[offset:0]\n" + text);
}

TEST_F(LyricZrc, PlainFileWithOffsetLine) {
  const std::wstring path = Path("plain.zrc");
  WriteBytes(path, "[offset:500]\r\n" + win::WideToUtf8(kTwoEntries));
  CZrcParser p;
  ASSERT_EQ(p.LoadZrc(path), 1);
  ASSERT_EQ(p.GetEntries().size(), 2u);  // the declared count never outruns the elements present
  // The offset line is put before each text with its own line ending kept, here CRLF.
  EXPECT_EQ(p.GetLyricContent(1), L"[offset:500]\r\n第一 & \"quoted\"");
  EXPECT_EQ(p.GetLyricContent(3), L"[offset:500]\r\nsecond");
  EXPECT_EQ(p.GetVersion(), 7);
}

TEST_F(LyricZrc, PlainFileWithoutOffsetLine) {
  const std::wstring path = Path("nooffset.zrc");
  WriteBytes(path, win::WideToUtf8(kTwoEntries));
  CZrcParser p;
  // With no offset line in the file, a default is prepended without a line break, hence
  // "[offset:0]second" below.
  EXPECT_EQ(p.GetZrcStringFromeFile(path), std::wstring(L"[offset:0]") + kTwoEntries);
  ASSERT_EQ(p.LoadZrc(path), 1);
  EXPECT_EQ(p.GetLyricContent(3), L"[offset:0]second");
}

TEST_F(LyricZrc, APlainDocumentHasTheBodyBoundAndOneByteMoreIsRefused) {
  const std::string doc = win::WideToUtf8(kTwoEntries);
  const size_t end = doc.find("</ZrcInfos>");
  // The document padded with blanks before its end tag to `size` bytes.
  auto padded = [&](size_t size) { return doc.substr(0, end) + std::string(size - doc.size(), ' ') + doc.substr(end); };
  const std::string line = "[offset:20]\n";
  struct Row {
    std::string prefix;
    size_t size;  // bytes after the prefix
    int loaded;
  } rows[] = {
      {"", CZrcParser::kMaxBodyBytes, 1},
      {"", CZrcParser::kMaxBodyBytes + 1, 0},
      {line, CZrcParser::kMaxBodyBytes, 1},
      {line, CZrcParser::kMaxBodyBytes + 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix + std::to_string(row.size));
    const std::wstring path = Path("big.zrc");
    WriteBytes(path, row.prefix + padded(row.size));
    CZrcParser p;
    EXPECT_EQ(p.LoadZrc(path), row.loaded);
    if (row.loaded) {
      EXPECT_EQ(p.GetLyricContent(3), win::Utf8ToWide(row.prefix.empty() ? "[offset:0]second" : row.prefix + "second"));
    } else {
      EXPECT_TRUE(p.GetEntries().empty());
      EXPECT_EQ(p.GetZrcStringFromeFile(path), L"");
    }
  }
}

TEST_F(LyricZrc, PlainWritersReadBack) {
  CZrcParser writer;
  writer.AddNewLyricContent(1, L"一二三");
  const std::wstring gbk = Path("gbk.zrc"), utf8 = Path("utf8.zrc");
  ASSERT_EQ(writer.SaveGbkZrc(gbk), 1);
  ASSERT_EQ(writer.SaveZrc(utf8, false), 1);
  // These are the GBK bytes of the three characters, two per character, which shows the text was
  // not written as UTF-8.
  EXPECT_NE(ReadBytes(win::WideToUtf8(gbk)).find("\xD2\xBB\xB6\xFE\xC8\xFD"), std::string::npos);
  EXPECT_NE(ReadBytes(win::WideToUtf8(utf8)).find("一二三"), std::string::npos);
  for (const auto& path : {gbk, utf8}) {
    CZrcParser reader;
    ASSERT_EQ(reader.LoadZrc(path), 1);
    EXPECT_EQ(reader.GetLyricContent(1), L"[offset:0]一二三");
  }
}

TEST_F(LyricZrc, UnknownFileGivesNothingAndNoDiagnostic) {
  const std::wstring path = Path("junk.zrc");
  WriteBytes(path, "hello, not a lyric file");
  CZrcParser p;
  EXPECT_EQ(p.GetZrcStringFromeFile(path), L"");
  EXPECT_EQ(p.LoadZrc(path), 0);
  // Unrecognised content is turned away without a dump, unlike the broken bodies after an offset
  // line in the next test.
  EXPECT_FALSE(std::filesystem::exists(errFile_));
  EXPECT_EQ(p.GetZrcStringFromeFile(Path("missing.zrc")), L"");
}

TEST_F(LyricZrc, BadBodiesFailAndLeaveOnlyProducedBytes) {
  const std::string plain = win::WideToUtf8(kTwoEntries);
  const std::string good = Encipher(plain);
  struct Case {
    const char* name;
    std::string body;
  };
  std::string garbled = good;
  // Changing every third byte touches each 8-byte block while the length stays valid.
  for (size_t i = 0; i < garbled.size(); i += 3)
    garbled[i] ^= 0x5A;
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2 / 8 * 8)},
      {"garbled", garbled},
      {"odd length", good.substr(0, good.size() - 3)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(errFile_);
    const std::wstring path = Path("bad.zrc");
    WriteBytes(path, "[offset:0]\n" + c.body);
    CZrcParser p;
    EXPECT_EQ(p.GetZrcStringFromeFile(path), L"") << c.name;
    EXPECT_EQ(p.LoadZrc(path), 0) << c.name;
    ASSERT_TRUE(std::filesystem::exists(errFile_)) << c.name;
    const std::string dump = ReadBytes(errFile_);
    EXPECT_EQ(dump.rfind("[offset:0]\n", 0), 0u) << c.name;
    if (c.name == std::string("truncated")) {
      // Only what zlib produced (a correct prefix), never the rest of the 16x room.
      EXPECT_GT(dump.size(), 11u);
      // 11 is the length of the offset line with its newline.
      EXPECT_LT(dump.size(), 11 + c.body.size() * 16);
      EXPECT_EQ(plain.rfind(dump.substr(11), 0), 0u);
    }
  }
}

TEST_F(LyricZrc, OverLongInflationFailsAtEightyTimes) {
  // 4 MiB of zeros deflates roughly a thousandfold, far beyond the 80 times that the parser
  // accepts.
  const std::string zeros(4 << 20, '\0');
  const std::string body = Encipher(zeros);
  ASSERT_LT(body.size() * 80, zeros.size());
  const std::wstring path = Path("bomb.zrc");
  WriteBytes(path, "[offset:0]\n" + body);
  CZrcParser p;
  EXPECT_EQ(p.GetZrcStringFromeFile(path), L"");
  // The dump holds the offset line plus output up to exactly the cap.
  EXPECT_EQ(ReadBytes(errFile_).size(), 11 + body.size() * 80);
}

TEST_F(LyricZrc, UpdateInPlaceWritesChangedEntries) {
  const std::wstring path = Path("update.zrc");
  WriteBytes(path, "[offset:0]\n" + Encipher(win::WideToUtf8(kTwoEntries)));
  CZrcParser p;
  ASSERT_EQ(p.LoadZrc(path), 1);
  EXPECT_EQ(p.SaveZrc(), 1);  // nothing modified
  // The comparison covers the offset line as well as the text.
  p.SetLyricContent(3, L"[OFFSET:0]\nSECOND");  // differs only in case: no change
  EXPECT_FALSE(p.IsModified());
  p.SetLyricContent(3, L"third");
  EXPECT_TRUE(p.IsModified());
  ASSERT_EQ(p.SaveZrc(), 1);
  CZrcParser again;
  ASSERT_EQ(again.LoadZrc(path), 1);
  EXPECT_EQ(again.GetLyricContent(3), L"[offset:0]\nthird");
  // The untouched entry is expected with the offset line twice, while the one replaced by bare
  // text has it once.
  EXPECT_EQ(again.GetLyricContent(1), L"[offset:0]\n[offset:0]\n第一 & \"quoted\"");
}

TEST_F(LyricZrc, KeysAreASetting) {
  CZrcParser writer;
  writer.AddNewLyricContent(1, L"x");
  const std::wstring path = Path("keys.zrc");
  ASSERT_EQ(writer.SaveZrc(path, true), 1);
  EXPECT_FALSE(melodex::SetLyricKeys("short", "ABCDEFGH", "ABCDEFGH"));
  ASSERT_TRUE(melodex::SetLyricKeys("11111111aaaaaaaa", "22222222bbbbbbbb", "33333333cccccccc"));
  CZrcParser p;
  EXPECT_EQ(p.LoadZrc(path), 0);
  melodex::ResetLyricKeys();
  // The same parser now succeeds, so keys are looked up at load time and a failed load does not
  // spoil the object.
  EXPECT_EQ(p.LoadZrc(path), 1);
}

TEST(LyricZrcText, ConverStringAndDetect) {
  EXPECT_EQ(CZrcParser::ConverString("\xE4\xB8\x80"), L"一");
  // Not valid UTF-8, so the bytes are read as GBK.
  EXPECT_EQ(CZrcParser::ConverString("\x81\x40"), L"\u4E02");
  // The explicit length keeps the embedded NUL in the input; conversion stops there.
  EXPECT_EQ(CZrcParser::ConverString(std::string("ab\0cd", 5)), L"ab");
  // Pure ASCII does not count as UTF-8; a multibyte sequence is needed.
  EXPECT_FALSE(CZrcParser::DetectUTF8("ascii", 5, nullptr));
  EXPECT_TRUE(CZrcParser::DetectUTF8("\xE4\xB8\x80", 3, nullptr));
}

}  // namespace
