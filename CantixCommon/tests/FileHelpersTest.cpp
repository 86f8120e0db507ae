/*
 * Runs the file, folder, name, key and storage helpers against real files and compares the results
 * with what the disk then holds. Tests that need the disk make their own temporary folder, prepare
 * it through WriteRaw and look at it through IsDir, which use plain library calls, so a helper is
 * not checked by itself. W turns the same native path into the wide form that the helpers take.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <CantixCommon/CFile.h>
#include <CantixCommon/CStorageStream.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/ZLFileApi.h>
#include <testing/TestHome.h>
#include <win/file.h>

#include <fstream>

namespace {

std::wstring W(const std::string& s) { return win::FromNativePath(s); }

void WriteRaw(const std::string& path, const std::string& bytes) {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a helper opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ZLCreateDirectory, CreatesTheFolderOfAFilePathAndReplacesAFileInTheWay) {
  const std::string root = vocora::testing::MakeTempDir();
  EXPECT_EQ(1, ZL::CreateDirectoryW(CString(W(root + "\\a\\b\\c.txt").c_str())));
  EXPECT_TRUE(IsDir(root + "/a/b"));
  EXPECT_FALSE(IsDir(root + "/a/b/c.txt"));

  WriteRaw(root + "/x", "in the way");
  // Here x is a regular file, so it has to give way to a folder; the trailing slash makes y a
  // folder too, not a file name.
  EXPECT_EQ(1, ZL::CreateDirectoryW(CString(W(root + "/x/y/").c_str())));
  EXPECT_TRUE(IsDir(root + "/x/y"));
}

TEST(MelodexCreateDirectory, AFilePathMakesOnlyItsFolders) {
  const std::string root = vocora::testing::MakeTempDir();
  EXPECT_TRUE(melodex::CreateDirectoryW(CString(W(root + "\\x\\y\\z").c_str())));
  EXPECT_TRUE(IsDir(root + "/x/y"));
  EXPECT_FALSE(IsDir(root + "/x/y/z"));
  EXPECT_TRUE(melodex::CreateDirectoryW(CString(W(root + "\\x\\y\\z\\").c_str())));
  EXPECT_TRUE(IsDir(root + "/x/y/z"));
  EXPECT_FALSE(melodex::CreateDirectoryW(CString()));
  EXPECT_TRUE(melodex::CreateDirectoryW(CString(L"\\\\server\\share\\a\\")));  // network: nothing to make
}

TEST(CFile, ReadSkipsLeadingZerosAndEmptyWriteTruncates) {
  const std::string path = vocora::testing::MakeTempDir() + "/f.bin";
  // The length 5 is needed: without it the string would end at the first zero byte and the file
  // would be empty.
  WriteRaw(path, std::string("\0\0abc", 5));
  std::string bytes;
  ASSERT_EQ(1, ZL::ReadFileToBuf(CString(W(path).c_str()), bytes));
  EXPECT_EQ("abc", bytes);
  EXPECT_EQ(1, ZL::WriteBufToFile(CString(W(path).c_str()), std::string()));
  EXPECT_EQ(0u, ZL::CFile::GetSize(W(path).c_str()));
  ZL::CFile file;
  EXPECT_FALSE(file.Open(W(path + ".missing").c_str(), true, false));
  // After a failed Open the position is all ones, so it cannot be taken for the start of a file.
  EXPECT_EQ(0xFFFFFFFFu, file.GetCurPosition());
}

TEST(CFile, TextReadsByFirstByte) {
  const std::string dir = vocora::testing::MakeTempDir();
  WriteRaw(dir + "/u8.txt", "\xEF\xBB\xBF\xE4\xBD\xA0");  // BOM + U+4F60
  WriteRaw(dir + "/gbk.txt", "\xC4\xE3");                 // U+4F60 in 936
  std::wstring text;
  ASSERT_EQ(1, ZL::ReadFileToBuf(CString(W(dir + "/u8.txt").c_str()), text));
  // The byte-order mark is kept: six bytes become two characters, U+FEFF and U+4F60.
  EXPECT_EQ(std::wstring(L"\uFEFF\u4F60"), text);
  ASSERT_EQ(1, ZL::ReadFileToBuf(CString(W(dir + "/gbk.txt").c_str()), text));
  EXPECT_EQ(std::wstring(L"\u4F60"), text);
}

TEST(ZLNames, FileNamesAndLinks) {
  EXPECT_EQ(CString(L"c"), ZL::GetFileNameFormPath(CString(L"a/b/c")));
  EXPECT_EQ(CString(), ZL::GetFileNameFormPath(CString(L"song.mp3")));
  std::map<CString, CString> params;
  // The part "b" has no value and is dropped, and the second "a" does not replace the first, so
  // one entry with "1" remains.
  CString link = CString(ZL::kNimboUrlPrefix) + L"a=1&b&a=2";
  ZL::AnalyzeNimboUrl(link, params);
  ASSERT_EQ(1u, params.size());
  EXPECT_EQ(CString(L"1"), params[CString(L"a")]);
}

TEST(ZLDownloadKey, CodingRoundTripsAndOddLengthFails) {
  CString key(L"AbZz09xyQ");
  CString coded = ZL::ConvertToMultiDldKey(key);
  // Each character is coded as two, 9 becoming 18, which is why a coded text of odd length decodes
  // to nothing.
  EXPECT_EQ(key.GetLength() * 2, coded.GetLength());
  EXPECT_EQ(key, ZL::ConvertToMultiDldFileName(coded));
  CString odd(L"123");
  EXPECT_TRUE(ZL::ConvertToMultiDldFileName(odd).IsEmpty());
  CString bad(L"a-b");
  EXPECT_TRUE(ZL::ConvertToMultiDldKey(bad).IsEmpty());
}

TEST(CStorageStream, NestedStreamsSurviveReopenAndGarbageDoesNotOpen) {
  const std::string dir = vocora::testing::MakeTempDir();
  const std::wstring file = W(dir + "/sub/doc.stg");
  {
    // The block ends this stream before the file is opened again, so the later read depends on
    // what reached the disk.
    ZL::CStorageStream s;
    // Without the create flag a missing file gives 0; with it the next call also makes the missing
    // folder "sub" and the storages a and b.
    EXPECT_EQ(0, s.Open(file.c_str(), L"a\\b\\s", false));
    ASSERT_EQ(1, s.Open(file.c_str(), L"a\\b\\s", true));
    EXPECT_TRUE(s.Write("payload"));
    EXPECT_EQ(7u, s.GetSize());
  }
  ZL::CStorageStream again;
  ASSERT_EQ(1, again.Open(file.c_str(), L"a\\b\\s", false));
  std::string bytes;
  EXPECT_TRUE(again.Read(bytes));
  EXPECT_EQ("payload", bytes);
  EXPECT_EQ(0, again.Open(file.c_str(), L"a\\b", false));  // a storage is not a stream
  WriteRaw(dir + "/bad.stg", "VCSTRM01\x05\x00\x00\x00");
  EXPECT_EQ(0, again.Open(W(dir + "/bad.stg").c_str(), L"s", true));
}

}  // namespace
