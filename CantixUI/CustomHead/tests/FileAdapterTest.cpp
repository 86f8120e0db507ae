// The image library's adapter onto the platform's file system.
#include <gtest/gtest.h>
#include <stdio.h>

#include <Common/NVAssert.h>
#include <xImage/ximage.h>

#include "CustomHead/xNVFile.h"
#include "StorageSupport.h"

using custom_head_test::MountStorages;

namespace {

// Binary mode keeps the byte count on disk equal to bytes.size(), which the size and read counts
// below rely on; the file is closed before the path is handed out.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  std::string path = vocora::testing::MakeTempDir("nvfile") + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

// The hook is given this object's address, so the log has to stay alive and in place while
// installed; the destructor takes the hook out before the address goes stale.
struct AssertLog {
  std::vector<std::wstring> texts;
  AssertLog() {
    Util::Debug::SetAssertHook(
        [](LPCWSTR text, LPCWSTR, int, void* self) { static_cast<AssertLog*>(self)->texts.push_back(text); }, this);
  }
  ~AssertLog() { Util::Debug::SetAssertHook(nullptr, nullptr); }
};

}  // namespace

TEST(FileAdapterTest, NullAndEmptyPaths) {
  MountStorages();
  // A null path and an empty one differ in the open flag, though both report size -1.
  CxNVFile none(nullptr, 32);
  EXPECT_TRUE(none.IsOpenFlagSet());  // marked open, yet without a file
  EXPECT_EQ(none.Size(), -1);
  CxNVFile empty(L"", 32);
  EXPECT_FALSE(empty.IsOpenFlagSet());
  EXPECT_EQ(empty.Size(), -1);
  EXPECT_EQ(empty.Tell(), 0);
}

TEST(FileAdapterTest, ReadsWholeItemsOnly) {
  MountStorages();
  std::wstring path = win::Utf8ToWide(WriteFile("ten.bin", "0123456789"));
  struct Case {
    size_t size, count, want;
  };
  // The file holds ten bytes. Three items of 4 ask for 12, and the expected answer is 0, not the 2
  // that fread would give; with items of 1 byte a short read still counts its 10.
  for (const Case& c : {Case{4, 3, 0}, Case{1, 12, 10}, Case{5, 2, 2}, Case{2, 3, 3}, Case{0, 3, 0}}) {
    // A new adapter for each case starts the read at offset 0.
    CxNVFile file(path.c_str(), 32);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, c.size, c.count), c.want) << c.size << " x " << c.count;
  }
  CxNVFile file(path.c_str(), 32);
  EXPECT_EQ(file.Size(), 10);
  EXPECT_TRUE(file.Seek(8, SEEK_SET));
  EXPECT_EQ(file.Tell(), 8);
  EXPECT_EQ(file.GetC(), '8');
  EXPECT_EQ(file.GetC(), '9');
  EXPECT_EQ(file.GetC(), -1);
  EXPECT_FALSE(file.Seek(-20, SEEK_SET));
  EXPECT_FALSE(file.Flush());
  // Eof stays false even though GetC has just run past the end, so a caller has to notice the end
  // by the -1.
  EXPECT_FALSE(file.Eof());
  EXPECT_EQ(file.Error(), 0);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.Read(nullptr, 1, 1), 0u);
}

TEST(FileAdapterTest, DiskPathsGoThroughOSRoot) {
  MountStorages();
  std::string disk = WriteFile("a.png", "x");
  CxNVFile file(win::Utf8ToWide(disk).c_str(), 32);
  EXPECT_EQ(file.GetPath(), L"OSRoot:" + win::Utf8ToWide(disk));
  EXPECT_EQ(file.Size(), 1);
  // A path of a mounted storage is used as it is.
  const std::string res = vocora::testing::MakeTempDir("res");
  FILE* f = fopen((res + "/r.bin").c_str(), "wb");
  fputs("res!", f);
  fclose(f);
  // Registered storages outlast this block, so the prefix is mounted only if nothing answers to it
  // yet.
  if (!FS::IsFileSystemFile(L"res:x")) {
    ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, win::Utf8ToWide(res).c_str(), L"res:"));
  }
  CxNVFile inRes(L"res:r.bin", 32);
  EXPECT_EQ(inRes.GetPath(), L"res:r.bin");
  EXPECT_EQ(inRes.Size(), 4);
  CxNVFile w(L"UserSysWinTemp:\\Adapter\\b.bin", 0x9001);
  EXPECT_EQ(w.GetPath(), L"UserSysWinTemp:\\Adapter\\b.bin");
  EXPECT_EQ(w.Write("abc", 1, 3), 3u);
  EXPECT_TRUE(w.PutC('d'));
  // Closing the writer first lets the next adapter open a finished file: three bytes from Write
  // and one from PutC.
  w.Close();
  CxNVFile r(L"UserSysWinTemp:\\Adapter\\b.bin", 32);
  char got[8] = {};
  EXPECT_EQ(r.Read(got, 1, 8), 4u);
  EXPECT_STREQ(got, "abcd");
  EXPECT_EQ(r.Write("x", 1, 1), 0u);  // opened to read
  // A picture decoded through the adapter.
  CxImage picture(4, 3, 24);
  CxNVFile out(L"UserSysWinTemp:\\Adapter\\p.bmp", 0x9001);
  ASSERT_TRUE(picture.Encode(&out, CXIMAGE_FORMAT_BMP));
  out.Close();
  CxNVFile in(L"UserSysWinTemp:\\Adapter\\p.bmp", 32);
  CxImage back(&in, CXIMAGE_FORMAT_UNKNOWN);
  EXPECT_TRUE(back.IsValid());
  EXPECT_EQ(back.GetWidth(), 4u);
}

TEST(FileAdapterTest, UnopenableFileAssertsAndAnswersAsWithoutAFile) {
  MountStorages();
  // The log must exist before the adapter, because the assert is raised while the constructor
  // tries to open the file.
  AssertLog log;
  // "C:\a.png" names no storage: it goes to the disk as "OSRoot:C:\a.png", where there is no such file.
  CxNVFile file(L"C:\\a.png", 32);
  EXPECT_EQ(file.GetPath(), L"OSRoot:C:\\a.png");
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(log.texts[0], L"里个文件打不开： OSRoot:C:\\a.png flag=00000020");
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 1, 4), 0u);
  EXPECT_EQ(file.Write("a", 1, 1), 0u);
  EXPECT_FALSE(file.Seek(0, SEEK_SET));
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Size(), -1);
  EXPECT_EQ(file.GetC(), -1);
  EXPECT_FALSE(file.PutC('a'));
}

TEST(FileAdapterTest, PerformanceRecordsNameTheOperation) {
  MountStorages();
  std::wstring path = win::Utf8ToWide(WriteFile("perf.bin", "abc"));
  Util::Perf::SetLevel(2);
  // Dropping earlier records makes records[0] the one from the constructor below.
  Util::Perf::TakeRecords();
  {
    CxNVFile file(path.c_str(), 32);
    char b[3];
    file.Read(b, 1, 3);
  }
  std::vector<Util::Perf::RecordEntry> records = Util::Perf::TakeRecords();
  // Recording is switched off before the ASSERT, which may leave the test early and would
  // otherwise keep it on for later tests.
  Util::Perf::SetLevel(0);
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0].text, L"*.FS-NVFileInit<" + path + L">.Begin");
  EXPECT_EQ(records[0].function, L"CxNVFile::CxNVFile");
  // The line values, 13 here and 86 for the read, are compared exactly, so they have to follow the
  // recorded positions.
  EXPECT_EQ(records[0].line, 13);
  EXPECT_EQ(records[1].text, L"*.FS-NVFileInit<" + path + L">.End");
  EXPECT_EQ(records[2].text, L"*.FS-xFileRead<OSRoot:" + path + L">.Begin");
  EXPECT_EQ(records[2].source, L"xnvfile.h");
  EXPECT_EQ(records[2].line, 86);
}
