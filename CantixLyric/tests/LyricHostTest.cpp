// The lyric host on files: Zrc lyrics written by the project's own lyric codec, timed text in its forms, and
// the rules for failed and repeated loads.
#include <gtest/gtest.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/ZrcParser.h>
#include <CantixLyric/CantixLyric.h>
#include <LyricModel/LyricStructs.h>
#include <win/file.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LyricDescribe.h"
#include "testing/TestHome.h"

namespace {

using lyrictest::Describe;
using Lines = std::vector<std::string>;

// Stamps are milliseconds: "[1000,2000]" is a line from 1.0 s lasting 2.0 s, and "你(1000,500)" a
// word in it. The last line carries "<", "&", ">" and quotes, which XML has to escape, so a round
// trip through the codec must bring them back unchanged.
const wchar_t kWordTimed[] =
    L"[1000,2000]你(1000,500)好(1500,1500)\r\n"  // first, so it sits right behind the codec's "[offset:0]"
    L"[ti:歌名]\r\n[ar:歌手]\r\n[al:专辑]\r\n[by:Vocora]\r\n"
    L"[4000,1000]<&>(4000,600)\"q\"(4600,400)\r\n";
const Lines kWordTimedLines = {"1.000+2.000 你@1.000+0.500 好@1.500+1.500",
                               "4.000+1.000 <&>@4.000+0.600 \"q\"@4.600+0.400"};

class CantixLyricHost : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but gtest still calls TearDown. host_ is then null,
  // and deleting a null pointer does nothing.
  void SetUp() override {
    dir_ = vocora::testing::MakeTempDir("lyric");
    ASSERT_EQ(CreateLyricHost(&host_), 1);
    errFile_ = win::ToNativePath(melodex::GetTempFolder().GetString()) + "errZrc.zrc";
    // The codec's error copy goes to the common temp folder, not to dir_, so one left by an
    // earlier run would spoil the checks on whether it exists.
    std::filesystem::remove(errFile_);
  }
  void TearDown() override { DestroyLyricHost(host_); }

  std::wstring Path(const std::string& name) const { return win::Utf8ToWide(dir_ + "/" + name); }
  std::wstring WriteBytes(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps "\r\n" and the enciphered bytes as given. The temporary stream closes at
    // the end of this statement, so the file is complete before its path is returned.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return Path(name);
  }
  // A file that can't be opened reads as an empty string, so callers see the problem only in their
  // own checks.
  static std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(win::WideToUtf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The plain form as the codec writes it: XML, no offset line.
  std::wstring WritePlainZrc(const std::string& name, const std::wstring& text) const {
    CZrcParser writer;
    writer.AddNewLyricContent(1, text);
    const std::wstring path = Path(name);
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so work only
    // in void functions.
    EXPECT_EQ(writer.SaveZrc(path, false), 1);
    return path;
  }
  // The enciphered form: the codec's plain document behind `offsetLine`, enciphered by the codec's writer.
  std::wstring WriteEncipheredZrc(const std::string& name,
                                  const std::wstring& text,
                                  const std::wstring& offsetLine = L"[offset:0]\n") const {
    // The codec's plain output is written to a side file, "<name>.xml", and read back to get the
    // document text. Only then can the offset line go in front of it and the whole be enciphered.
    const std::wstring plain = WritePlainZrc(name + ".xml", text);
    const std::wstring doc = win::Utf8ToWide(ReadBytes(plain));
    CZrcParser writer;
    const std::wstring path = Path(name);
    EXPECT_EQ(writer.SaveZrcStringToFile(offsetLine + doc, path), 1);
    return path;
  }

  // Pointers into records that belong to the host: the tests don't free them, and fetch them again
  // after a further load, because that load replaces the records.
  struct Records {
    const LyricInfo* main = nullptr;
    const LyricInfo* trans = nullptr;
    const LyricInfo* roma = nullptr;
  };
  Records Get() const {
    Records r;
    // S_OK is expected even when there is nothing to hand out; a missing record shows as a null
    // pointer, not as an error code.
    EXPECT_EQ(host_->GetLyric(&r.main, &r.trans, &r.roma), S_OK);
    return r;
  }

  std::string dir_;
  std::string errFile_;
  ILyricHost* host_ = nullptr;
};

TEST_F(CantixLyricHost, FactoriesAndOutPointers) {
  EXPECT_EQ(CreateLyricHost(nullptr), 0);
  DestroyLyricHost(nullptr);
  const LyricInfo* a = nullptr;
  const LyricInfo* b = nullptr;
  // Each of the three out pointers is null in turn, so a host that checked only the first would
  // fail here.
  EXPECT_EQ(host_->GetLyric(nullptr, &a, &b), E_INVALIDARG);
  EXPECT_EQ(host_->GetLyric(&a, nullptr, &b), E_INVALIDARG);
  EXPECT_EQ(host_->GetLyric(&a, &b, nullptr), E_INVALIDARG);
  const Records none = Get();  // nothing loaded yet
  EXPECT_FALSE(none.main || none.trans || none.roma);
  // A skipped main path is no error, unlike a main path that names an unreadable file, which makes
  // the load fail.
  EXPECT_EQ(host_->LoadLyric(nullptr, L"", nullptr), S_OK);  // empty paths are skipped
  EXPECT_FALSE(Get().main);
}

TEST_F(CantixLyricHost, PlainZrcWithoutAnOffsetLine) {
  const std::wstring path = WritePlainZrc("plain.zrc", kWordTimed);
  // rfind with position 0 can match only at the start, so this is a prefix test. It makes sure the
  // file really has the plain form before the host reads it.
  ASSERT_EQ(ReadBytes(path).rfind("<?xml", 0), 0u);
  ASSERT_EQ(host_->LoadLyric(path.c_str(), L"", L""), S_OK);
  const Records r = Get();
  ASSERT_TRUE(r.main);
  EXPECT_FALSE(r.trans || r.roma);
  EXPECT_EQ(r.main->nWordTimed, 1);
  EXPECT_EQ(r.main->strTitle, L"歌名");
  EXPECT_EQ(r.main->strArtist, L"歌手");
  EXPECT_EQ(r.main->strAlbum, L"专辑");
  EXPECT_EQ(r.main->strBy, L"Vocora");
  EXPECT_EQ(r.main->fOffset, 0);
  EXPECT_EQ(Describe(*r.main), kWordTimedLines);
}

TEST_F(CantixLyricHost, EncipheredZrc) {
  const std::wstring path =
      WriteEncipheredZrc("ciphered.zrc", L"[00:01.00]第一行\n[00:03.50]第二行\n", L"[offset:-250]\n");
  // The offset line stays readable in front of the enciphered body.
  ASSERT_EQ(ReadBytes(path).rfind("[offset:-250]\n", 0), 0u);
  ASSERT_EQ(ReadBytes(path).find("第一行"), std::string::npos);  // really enciphered
  // One file serves in the three roles, so the records must come out equal in content yet be
  // separate objects.
  ASSERT_EQ(host_->LoadLyric(path.c_str(), path.c_str(), path.c_str()), S_OK);
  const Records r = Get();
  ASSERT_TRUE(r.main && r.trans && r.roma);
  EXPECT_NE(r.main, r.trans);  // a record each
  EXPECT_EQ(r.main->nWordTimed, 0);
  // -250 ms becomes -0.25 s. The offset is only stored: the first line below still starts at
  // 1.000, not at 0.750.
  EXPECT_FLOAT_EQ(r.main->fOffset, -0.25f);
  // The first line lasts until the second starts, 3.5 - 1.0 = 2.5 s; the last has no successor and
  // gets length 0.
  EXPECT_EQ(Describe(*r.main), (Lines{"1.000+2.500 第一行@1.000+2.500", "3.500+0.000 第二行@3.500+0.000"}));
  EXPECT_EQ(Describe(*r.roma), Describe(*r.main));

  const std::wstring wordTimed = WriteEncipheredZrc("words.zrc", kWordTimed);
  ASSERT_EQ(host_->LoadLyric(wordTimed.c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Describe(*Get().main), kWordTimedLines);
}

TEST_F(CantixLyricHost, TheEntryOfType1IsTheLyric) {
  // The entry of type 3 stands first, so a reader that simply took the first entry would return
  // "other".
  const std::wstring path = WriteBytes(
      "two.zrc", win::WideToUtf8(
                     L"[offset:0]\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ZrcInfos>\r\n"
                     L"<ZrcHeadInfo SaveTime=\"1\" Version=\"100\"/>\r\n<LyricInfo LyricCount=\"2\">\r\n"
                     L"<Lyric_1 LyricType=\"3\" LyricContent=\"[00:09.00]other\"/>\r\n"
                     L"<Lyric_2 LyricType=\"1\" LyricContent=\"[00:01.00]main\"/>\r\n</LyricInfo>\r\n</ZrcInfos>\r\n"));
  ASSERT_EQ(host_->LoadLyric(path.c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Describe(*Get().main), Lines{"1.000+0.000 main@1.000+0.000"});
}

TEST_F(CantixLyricHost, ABodyThatDoesNotInflate) {
  const std::wstring good = WriteEncipheredZrc("good.zrc", kWordTimed);
  std::string bytes = ReadBytes(good);
  // The body starts behind the first line break, the one that ends the offset line.
  const size_t body = bytes.find('\n') + 1;
  ASSERT_GT(bytes.size(), body + 24);
  // Changes 16 bytes, from the ninth of the body on. XOR with a value other than zero alters each
  // byte it touches, and the offset line stays intact, so the file still looks enciphered. The
  // size check above keeps the last index, body + 23, inside the string.
  for (size_t i = body + 8; i < body + 24; ++i)
    bytes[i] = char(bytes[i] ^ 0x5A);
  const std::wstring broken = WriteBytes("broken.zrc", bytes);

  // Failure is a negative HRESULT. The exact code is left open.
  EXPECT_LT(host_->LoadLyric(broken.c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(errFile_));  // the codec kept it for diagnosis
  Records r = Get();
  EXPECT_FALSE(r.main || r.trans || r.roma);

  // As a translation or romanisation it is only missing.
  ASSERT_EQ(host_->LoadLyric(good.c_str(), broken.c_str(), broken.c_str()), S_OK);
  r = Get();
  ASSERT_TRUE(r.main);
  EXPECT_FALSE(r.trans || r.roma);
}

TEST_F(CantixLyricHost, FilesThatHoldNoLyric) {
  const std::wstring words = WriteBytes("words.txt", "no offset line, no XML,\njust words\n");
  const std::wstring tags = WriteBytes("tags.lrc", "[ti:Only tags]\n[ar:Nobody]\n");
  const std::wstring empty = WritePlainZrc("empty.zrc", L"");
  const std::wstring missing = Path("missing.zrc");
  const std::wstring good = WritePlainZrc("good.zrc", kWordTimed);
  // The last entry is the directory itself, a path that exists but can't be read as a file. Each
  // path is tried as the main lyric, where it fails the load, and then as translation and
  // romanisation beside a good main, where it only leaves those records null.
  for (const std::wstring& path : {words, tags, empty, missing, win::Utf8ToWide(dir_)}) {
    EXPECT_LT(host_->LoadLyric(path.c_str(), nullptr, nullptr), 0) << win::WideToUtf8(path);
    EXPECT_FALSE(Get().main);
    EXPECT_EQ(host_->LoadLyric(good.c_str(), path.c_str(), path.c_str()), S_OK) << win::WideToUtf8(path);
    EXPECT_TRUE(Get().main && !Get().trans && !Get().roma);
  }
  EXPECT_FALSE(std::filesystem::exists(errFile_));  // none of them looked enciphered
}

TEST_F(CantixLyricHost, TimedTextInItsForms) {
  const struct {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"bom-crlf.lrc",
       "\xEF\xBB\xBF[ti:t]\r\n[00:01.00]你好\r\n[00:02.50]世界\r\n",
       {"1.000+1.500 你好@1.000+1.500", "2.500+0.000 世界@2.500+0.000"}},
      {"gbk.lrc",
       win::WideToMultiByte(L"[00:01.00]你好\n[00:02.00]世界\n", 936),
       {"1.000+1.000 你好@1.000+1.000", "2.000+0.000 世界@2.000+0.000"}},
      {"words.txt", "[1000,500]a(1000,200)b(1200,300)\n", {"1.000+0.500 a@1.000+0.200 b@1.200+0.300"}},
      // A plain text with an offset line first: the codec takes it for an enciphered body, then it is read as text.
      {"offset.lrc", "[offset:100]\n[00:01.00]x\n", {"1.000+0.000 x@1.000+0.000"}},
  };
  // ASSERT ends the test at the first failed load, since the next line would otherwise dereference
  // a null record.
  for (const auto& c : cases) {
    const std::wstring path = WriteBytes(c.name, c.bytes);
    ASSERT_EQ(host_->LoadLyric(path.c_str(), nullptr, nullptr), S_OK) << c.name;
    EXPECT_EQ(Describe(*Get().main), c.lines) << c.name;
  }
  // If the two encodings gave the same bytes, the GBK case would pass without any fallback from
  // UTF-8.
  ASSERT_NE(win::WideToMultiByte(L"你好", 936), win::WideToUtf8(L"你好"));  // the GBK case is not UTF-8
}

TEST_F(CantixLyricHost, AnEmptyWordTimedLineIsKeptForTheWindowsToFill) {
  const std::wstring path =
      WritePlainZrc("gap.zrc", L"[1000,1000]a(1000,1000)\n[2000,1000]\n[3000,1000]b(3000,1000)\n");
  ASSERT_EQ(host_->LoadLyric(path.c_str(), nullptr, nullptr), S_OK);
  // A reference into the host's record, so no further load may come while it is in use.
  const LyricInfo& main = *Get().main;
  EXPECT_EQ(Describe(main), (Lines{"1.000+1.000 a@1.000+1.000", "2.000+1.000", "3.000+1.000 b@3.000+1.000"}));

  // The window's copy: the empty line is there to be filled with "……" up to the next line.
  LyricLayout layout;
  // The layout gets lines of its own; filling the gap below changes them and not the host's
  // record, which is const here.
  layout.AssignCompact(main);
  ASSERT_EQ(layout.vecLines.size(), 3u);
  LyricLine& gap = *layout.vecLines[1];
  EXPECT_TRUE(gap.GetText().empty());
  // The gap runs from its own start, 2.0 s, to the next line's start, 3.0 s, so the two characters
  // get 0.5 s each.
  gap.SetEvenTiming(L"……", gap.fStart, layout.vecLines[2]->fStart);
  EXPECT_EQ(gap.GetText(), L"……");
  // 2.5 s lies in the filled line (2 to 3 s) and 3.5 s in the one after it.
  EXPECT_EQ(layout.FindLineAt(2.5f), 1);
  EXPECT_EQ(layout.FindLineAt(3.5f), 2);
}

TEST_F(CantixLyricHost, ASecondLoadReplacesTheFirstRecords) {
  const std::wstring first = WritePlainZrc("first.zrc", L"[00:01.00]first");
  const std::wstring second = WriteEncipheredZrc("second.zrc", L"[00:02.00]second");
  ASSERT_EQ(host_->LoadLyric(first.c_str(), first.c_str(), first.c_str()), S_OK);
  Records r = Get();
  ASSERT_TRUE(r.main && r.trans && r.roma);

  // The main lyric and romanisation are given anew but the translation is not, so a record kept
  // from the first load would show up in trans.
  ASSERT_EQ(host_->LoadLyric(second.c_str(), nullptr, second.c_str()), S_OK);
  r = Get();
  ASSERT_TRUE(r.main && r.roma);
  EXPECT_FALSE(r.trans);  // nothing of the first load stays
  EXPECT_EQ(Describe(*r.main), Lines{"2.000+0.000 second@2.000+0.000"});
  EXPECT_EQ(Describe(*r.roma), Lines{"2.000+0.000 second@2.000+0.000"});

  // The other two paths are good, yet a main lyric that fails drops them too. The reverse doesn't
  // hold: a bad translation leaves the main record in place.
  EXPECT_LT(host_->LoadLyric(Path("missing.zrc").c_str(), first.c_str(), first.c_str()), 0);
  r = Get();
  EXPECT_FALSE(r.main || r.trans || r.roma);  // a failed load keeps nothing either
}

}  // namespace
