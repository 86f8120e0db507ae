// The engine's file system: disk roots, memory storages, the path rules and the open modes.
#include <gtest/gtest.h>

#include <Common/FS.h>
#include <win/file.h>
#include <win/text.h>

#include <filesystem>
#include <fstream>

#include "FsTestSupport.h"
#include "testing/TestHome.h"

namespace {

using fstest::ReadAll;
using fstest::WriteAll;

// Exercises the layer that maps a prefix such as tmem: to a storage and opens files inside it. The
// fixture makes a temporary folder and mounts the OSRoot: prefix, and its teardown unmounts the
// prefixes, because mounts outlive the test object and a prefix can be mounted only once. Whole
// files go through ReadAll and WriteAll, while tests of position, access or lifetime use INVFile
// directly. Disk results are compared with what the standard streams see.
std::wstring W(const std::string& s) {
  return win::Utf8ToWide(s);
}

class CommonFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vocora::testing::MakeTempDir("fs");
    // With an empty root, whatever follows the prefix is the disk path itself, so OSRoot: plus an
    // absolute path reaches that file.
    ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:"));
  }
  void TearDown() override {
    // Results are ignored on purpose: a test may not have mounted all of these, and removing an
    // unknown prefix just returns false.
    FS::RemoveFileSystem(L"OSRoot:");
    FS::RemoveFileSystem(L"tdisk:");
    FS::RemoveFileSystem(L"tmem:");
  }
  std::string dir_;
};

TEST_F(CommonFileSystem, OSRootReachesTheDisk) {
  std::string native = dir_ + "/a.txt";
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // engine reads them.
  std::ofstream(native) << "on disk";
  EXPECT_EQ("on disk", ReadAll(W("OSRoot:" + native).c_str()));
  EXPECT_TRUE(FS::IsFileExist(W("OSRoot:" + native).c_str()));
  EXPECT_TRUE(FS::IsDirectoryExist(W("OSRoot:" + dir_).c_str()));

  // Written through the engine, read by the disk; the folders on the way made by 0x9001.
  std::wstring made = W("OSRoot:" + dir_ + "/new/deeper/b.bin");
  // 0x9001 is 0x1001 plus 0x8000, the bit that makes missing folders. Without it the open fails
  // with ERROR_PATH_NOT_FOUND, as the table in OpenModes shows.
  ASSERT_EQ(S_OK, WriteAll(made.c_str(), "engine", 0x9001));
  std::ifstream in(dir_ + "/new/deeper/b.bin");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("engine", got);
  EXPECT_EQ(W(dir_ + "/new/deeper/b.bin"), std::wstring(FS::ConvertToPureFile(made.c_str()).GetString()));
  EXPECT_TRUE(FS::IsFileSystemFile(made.c_str()));
  EXPECT_FALSE(FS::IsFileSystemFile(W(dir_ + "/a.txt").c_str()));
  EXPECT_FALSE(FS::IsFileSystemFile(L"C:\\a.png"));  // a drive letter is never a storage
}

TEST_F(CommonFileSystem, OpenModes) {
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, W(dir_).c_str(), L"tdisk:"));
  struct Case {
    const wchar_t* path;
    DWORD mode;
    HRESULT want;
  };
  ASSERT_EQ(S_OK, WriteAll(L"tdisk:have.txt", "x", 0x1002));
  // The rows depend on their order. The 0x1001 row needs the folders to be missing, and the 0x9001
  // row after it creates them.
  const Case cases[] = {
      {L"tdisk:have.txt", 0, S_OK},
      {L"tdisk:have.txt", 32, S_OK},
      {L"tdisk:have.txt", 64, S_OK},
      {L"tdisk:missing.txt", 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {L"tdisk:no\\such\\folder.txt", 0x1001, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {L"tdisk:no\\such\\folder.txt", 0x9001, S_OK},
      {L"tdisk:have.txt", 0x1000, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},  // create needs write access
      {L"tdisk:have.txt", 0x0004, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {L"tdisk:have.txt", 0x10000, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {L"tdisk:", 0, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},  // the top is a folder
      {L"nosuch:x", 0, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.path) + " mode " + std::to_string(c.mode));
    INVFile* f = nullptr;
    EXPECT_EQ(c.want, FS::CreateFileW(c.path, c.mode, &f));
    // f is set exactly when the open succeeds, so a caller releases it only then.
    EXPECT_EQ(c.want == S_OK, f != nullptr);
    if (f)
      f->Release();
  }
  // A file opened to read refuses writes; one opened to write refuses reads.
  INVFile* f = nullptr;
  ASSERT_EQ(S_OK, FS::CreateFileW(L"tdisk:have.txt", 0x20, &f));
  INVBuffer* b = nullptr;
  Util::Data::CreateNVBuffer(&b);
  b->SetData("y", 1);
  EXPECT_EQ(E_ACCESSDENIED, f->Write(b, nullptr));
  f->Release();
  // Without 0x1000 the mode opens an existing file and does not create one.
  ASSERT_EQ(S_OK, FS::CreateFileW(L"tdisk:have.txt", 0x0001, &f));
  EXPECT_EQ(E_ACCESSDENIED, f->Read(b, nullptr));
  f->Release();
  b->Release();
}

TEST_F(CommonFileSystem, InnerPathsNeverLeaveTheirStorage) {
  // The mount succeeds although the folder is only created on the next line.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, W(dir_ + "/root").c_str(), L"tdisk:"));
  std::filesystem::create_directories(dir_ + "/root/sub");
  std::ofstream(dir_ + "/root/sub/in.txt") << "in";
  // This file really exists one level above the mounted root, so an error for it below means the
  // path was refused and not that nothing was there.
  std::ofstream(dir_ + "/secret.txt") << "out";
  struct Case {
    const wchar_t* path;
    std::string want;
  };
  // Separators of both kinds, repeated ones and single dots are tidied away. Climbing above the
  // top, a drive letter or a control character makes the whole path invalid; sub/../../secret.txt
  // goes down one level and up two, so it ends outside.
  const Case cases[] = {
      {L"tdisk:sub\\in.txt", "in"},
      {L"tdisk:/sub/in.txt", "in"},  // a leading separator is the storage's top
      {L"tdisk:\\\\sub\\.\\in.txt", "in"},
      {L"tdisk:..\\secret.txt", "<error>"},
      {L"tdisk:sub/../../secret.txt", "<error>"},
      {L"tdisk:C:\\secret.txt", "<error>"},
      {L"tdisk:sub\\in\x01.txt", "<error>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.path));
    EXPECT_EQ(c.want, ReadAll(c.path));
  }
  INVFile* f = nullptr;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), FS::CreateFileW(L"tdisk:..\\secret.txt", 0, &f));
  // Read directly after the failing call, since a later call may overwrite the thread's last
  // error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
  // This call has no error code to return, so an empty string is its sign of failure.
  EXPECT_TRUE(FS::ConvertToPureFile(L"tdisk:..\\secret.txt").IsEmpty());
}

TEST_F(CommonFileSystem, AMemoryStorageMountsServesAndUnmounts) {
  EXPECT_EQ("<error>", ReadAll(L"tmem:a\\b.txt"));
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_MEMORY, L"", L"tmem:", 1, 0, 1));
  EXPECT_FALSE(FS::AddFileSystem(NVFS_TYPE_MEMORY, L"", L"TMEM:", 1, 0, 1));  // prefixes without case
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_TRUE(FS::IsFileSystemFile(L"TMem:x"));

  // The default mode 0x1001 lacks the folder-making bit and would fail on a disk storage, but in a
  // memory storage the folder a comes into being with its file.
  ASSERT_EQ(S_OK, WriteAll(L"tmem:a\\b.txt", "memory"));
  EXPECT_EQ("memory", ReadAll(L"tmem:A/B.TXT"));  // names without case
  EXPECT_TRUE(FS::IsFileExist(L"tmem:a\\b.txt"));
  EXPECT_TRUE(FS::IsDirectoryExist(L"tmem:a"));
  EXPECT_FALSE(FS::IsDirectoryExist(L"tmem:b"));

  // An open file sees what a later open writes: one set of bytes per file.
  INVFile* reader = nullptr;
  ASSERT_EQ(S_OK, FS::CreateFileW(L"tmem:a\\b.txt", 0, &reader));
  // Mode 0x0001 keeps the old content and writes from the start, so three bytes over memory give
  // MEMory.
  ASSERT_EQ(S_OK, WriteAll(L"tmem:a\\b.txt", "MEM", 0x0001));
  INVBuffer* b = nullptr;
  Util::Data::CreateNVBuffer(&b);
  ASSERT_EQ(S_OK, reader->ReadAll(b));
  EXPECT_EQ("MEMory", std::string(reinterpret_cast<char*>(b->GetData()), b->GetSize()));

  // A disk copy for callers that need a file name.
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, W(dir_ + "/tmp").c_str(), L"UserSysWinTemp:"));
  std::wstring pure = FS::ConvertToPureFile(L"tmem:a\\b.txt").GetString();
  ASSERT_FALSE(pure.empty());
  std::ifstream in(win::WideToUtf8(pure));
  std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("MEMory", copied);
  // The fixture does not unmount this prefix, so the test does. Left mounted, it would block
  // another test from mounting it.
  FS::RemoveFileSystem(L"UserSysWinTemp:");

  // Deleting a folder takes the files in it along, here the one that reader still has open.
  EXPECT_TRUE(FS::DeleteDirectory(L"tmem:a"));
  EXPECT_FALSE(FS::IsFileExist(L"tmem:a\\b.txt"));
  ASSERT_TRUE(FS::RemoveFileSystem(L"tmem:"));
  EXPECT_FALSE(FS::RemoveFileSystem(L"tmem:"));
  EXPECT_EQ("<error>", ReadAll(L"tmem:a\\b.txt"));
  // A file still open keeps working after the unmount.
  ASSERT_EQ(S_OK, reader->Seek(0, FILE_BEGIN, nullptr));
  DWORD got = 0;
  // Read asks for as many bytes as the buffer is long. b still has its six bytes from ReadAll, and
  // the seek put the position back at 0, so got is 6.
  EXPECT_EQ(S_OK, reader->Read(b, &got));
  EXPECT_EQ(6u, got);
  reader->Release();
  b->Release();
}

TEST_F(CommonFileSystem, FileMembers) {
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_MEMORY, L"", L"tmem:"));
  ASSERT_TRUE(FS::AddFileSystem(NVFS_TYPE_OSFOLDER, W(dir_).c_str(), L"tdisk:"));
  // The same steps run on both storages, so a memory file and a disk file have to agree on
  // positions, sizes and error codes.
  for (const wchar_t* path : {L"tmem:f.bin", L"tdisk:f.bin"}) {
    SCOPED_TRACE(win::WideToUtf8(path));
    INVFile* f = nullptr;
    ASSERT_EQ(S_OK, FS::CreateFileW(path, 0x1002, &f));
    INVBuffer* b = nullptr;
    Util::Data::CreateNVBuffer(&b);
    b->SetData("0123456789", 10);
    ASSERT_EQ(S_OK, f->Write(b, nullptr));
    LONG error = -1;
    // Four back from the end of ten bytes is position 6, so the next read starts at the digit 6.
    EXPECT_EQ(S_OK, f->Seek(-4, FILE_END, &error));
    EXPECT_EQ(0, error);
    ULONGLONG pos = 0, size = 0;
    EXPECT_EQ(S_OK, f->Tell(&pos));
    EXPECT_EQ(6u, pos);
    char four[4];
    // Only three of the four bytes are attached, and that length limits the read to 678.
    b->Attach(four, 3);  // the caller's memory
    DWORD got = 0;
    EXPECT_EQ(S_OK, f->Read(b, &got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ("678", std::string(four, 3));
    // Detached before the next SetData, so that the buffer goes back to its own memory and no
    // longer refers to four.
    EXPECT_EQ(S_OK, b->Detach());
    // The read left the position at 9, and 9 - 20 is below zero. The reason arrives in error,
    // apart from the result code.
    EXPECT_NE(S_OK, f->Seek(-20, FILE_CURRENT, &error));
    EXPECT_EQ(ERROR_NEGATIVE_SEEK, error);
    // Seeking past the end is allowed and only the write makes the file longer: one byte at offset
    // 20 gives a size of 21.
    EXPECT_EQ(S_OK, f->Seek(20, FILE_BEGIN, nullptr));  // past the end: a write extends
    b->SetData("Z", 1);
    ASSERT_EQ(S_OK, f->Write(b, nullptr));
    EXPECT_EQ(S_OK, f->GetSize(&size));
    EXPECT_EQ(21u, size);
    EXPECT_EQ(S_OK, f->Close());
    // Close ends the use of the file but not the object's life, so calls still return an error
    // code and Release is still due.
    EXPECT_EQ(E_UNEXPECTED, f->Tell(&pos));
    f->Release();
    b->Release();
  }
}

TEST(CommonPaths, Parts) {
  EXPECT_STREQ(L"/a/b/", Util::FS::GetParentDir(L"/a/b/c.png").GetString());
  // GetParentDir cuts after the last separator, so a path that already ends in one comes back
  // unchanged. GetParentFolder skips that final separator first and does go up a level.
  EXPECT_STREQ(L"/a/b/", Util::FS::GetParentDir(L"/a/b/").GetString());
  EXPECT_STREQ(L"/a/", Util::FS::GetParentFolder(L"/a/b/").GetString());
  EXPECT_STREQ(L"C:\\x\\", Util::FS::GetParentFolder(L"C:\\x\\y.png").GetString());
  EXPECT_STREQ(L"c.png", Util::FS::GetFileName(L"a\\b/c.png").GetString());
  // No separator is put between a prefix and the path, and where both sides bring one, as in /a/b/
  // and /c, a single one remains.
  EXPECT_STREQ(L"OSRoot:/a/b", FS::CombineQNC(L"OSRoot:", L"/a/b").GetString());
  EXPECT_STREQ(L"UserSysWinTemp:\\BigHead", FS::CombineQNC(L"UserSysWinTemp:", L"\\BigHead").GetString());
  EXPECT_STREQ(L"/a/b/c", FS::CombineQNC(L"/a/b/", L"/c").GetString());
  std::wstring exe = Util::Sys::GetExeDir().GetString();
  // The final separator is part of the result, so a file name can be appended directly, as the
  // next check does.
  EXPECT_EQ(L'/', exe.back());
  EXPECT_TRUE(std::filesystem::exists(win::WideToUtf8(exe) + "Common_tests"));
}

}  // namespace
