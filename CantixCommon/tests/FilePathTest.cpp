/*
 * Checks how paths are split, renamed, created and classified by drive. The name tests are mostly
 * pure text in and text out, while the others work in temporary folders. The TempPath fixture
 * reads the cache root from the shared settings before each test and writes it back afterwards,
 * because one test moves that root. Failures are checked twice, by the empty result and by the
 * text that LogCapture collected. The drive test replaces the mount table and the sys tree through
 * environment variables, so its answers do not depend on the machine.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/ZLFileApi.h>
#include <testing/TestHome.h>
#include <win/file.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "LogCapture.h"

namespace {

std::wstring W(const std::string& s) { return win::FromNativePath(s); }

TEST(FilePath, NameParts) {
  // GetFileNameWithoutExtension cuts at a dot even when it sits in a folder name, so "C:\a.b\c"
  // gives "C:\a", and without a dot it gives nothing. GetParentFolder keeps the closing separator
  // and returns its input when there is nothing above it.
  struct Case {
    const wchar_t* in;
    CString (*fn)(CString);
    const wchar_t* out;
  } cases[] = {
      {L"song.mp3", melodex::GetFileNameFormPath, L""},
      {L"a/b/song.mp3", melodex::GetFileNameFormPath, L"song.mp3"},
      {L"C:\\a.b\\c", melodex::GetFileNameWithoutExtension, L"C:\\a"},
      {L"nodot", melodex::GetFileNameWithoutExtension, L""},
      {L"C:\\", melodex::GetParentFolder, L"C:\\"},
      {L"plain", melodex::GetParentFolder, L"plain"},
      {L"C:\\a\\b\\", melodex::GetParentFolder, L"C:\\a\\"},
      {L"C:\\a\\b.txt", melodex::GetParentFolder, L"C:\\a\\"},
      {L"/home/u/x.txt", melodex::GetParentFolder, L"/home/u/"},
      {L"C:\\music\\album\\song.mp3", melodex::GetDeepestSubdirectory, L"album"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CString(c.out), c.fn(CString(c.in))) << c.in;
  EXPECT_EQ(CString(L"txt"), melodex::GetFileExtension(CString(L"a.txt"), FALSE));
  EXPECT_EQ(CString(L".txt"), melodex::GetFileExtension(CString(L"a.txt"), TRUE));
  EXPECT_EQ(CString(), melodex::GetFileExtension(CString(L"a"), FALSE));
}

TEST(FilePath, ArchiveAndCueNames) {
  CString archive, inner;
  // The bar separates the archive from the entry inside it, and both halves come back in lower
  // case.
  ASSERT_TRUE(melodex::SplitArchiveFileName(CString(L"D:\\Music\\Pack.ZIP|Disc1\\Song.mp3"), archive, inner));
  EXPECT_EQ(CString(L"d:\\music\\pack.zip"), archive);
  EXPECT_EQ(CString(L"disc1\\song.mp3"), inner);
  EXPECT_EQ(CString(L"song.mp3"), melodex::GetArchiveFileName(CString(L"D:\\p.zip|disc1\\Song.mp3")));
  EXPECT_TRUE(melodex::IsCueFileName(CString(L"a.cue?1-2")));
  EXPECT_FALSE(melodex::IsCueFileName(CString(L"?a-b")));
  CString name(L"a:b*c?\"d");
  // The second argument lists characters to leave alone: the colon, the star and the quote become
  // underscores while the question mark stays.
  melodex::RevisePathName(name, CString(L"?"));
  EXPECT_EQ(CString(L"a_b_c?_d"), name);
}

TEST(FilePath, AutoRenameDropsNumbersAndCountsOn) {
  const std::string dir = vocora::testing::MakeTempDir();
  for (const char* f : {"song.mp3", "song(1).mp3", "song(2).mp3", "tune(2).mp3"})
    std::ofstream(dir + "/" + f) << "x";
  CString name(L"song.mp3");
  // The plain name, (1) and (2) are taken, so the first free number is 3.
  ASSERT_TRUE(melodex::CheckAutoRenameFileName(CString(W(dir).c_str()), name));
  EXPECT_EQ(CString(L"song(3).mp3"), name);
  // The number in the given name is dropped before counting starts again at 1, so tune(2) becomes
  // tune(1) and not tune(2)(1) or tune(3).
  name = L"tune(2).mp3";
  ASSERT_TRUE(melodex::CheckAutoRenameFileName(CString(W(dir).c_str()), name));
  EXPECT_EQ(CString(L"tune(1).mp3"), name);
}

TEST(FilePath, ExistsCollapsesDoubleBackslashes) {
  const std::string dir = vocora::testing::MakeTempDir();
  std::ofstream(dir + "/file") << "x";
  // The literal holds two real backslashes between folder and file; the lookup succeeds only if
  // they are treated as one separator.
  EXPECT_TRUE(melodex::PathFileExistsW((W(dir) + L"\\\\file").c_str()));
  EXPECT_FALSE(melodex::PathFileExistsW((W(dir) + L"\\\\none").c_str()));
}

TEST(FilePath, AppFoldersFollowTheDataHome) {
  const std::wstring appData = melodex::GetAppDataFolder().GetString();
  // XDG_DATA_HOME must be set before this test runs, because a string cannot be built from the
  // null that getenv returns otherwise.
  EXPECT_EQ(W(getenv("XDG_DATA_HOME")) + L"\\Norvane\\Vocora\\", appData);
  const CString user = melodex::GetAppUserDataFolder();
  EXPECT_EQ(CString((appData + L"User Data\\").c_str()), user);
  EXPECT_TRUE(melodex::PathIsDirectoryW(user));
}

// The temporary folder and the paths made in it.
class TempPath : public ::testing::Test {
 protected:
  // Keeps the root as it was before the test, since TearDown writes this value back.
  void SetUp() override {
    root_ = CCachePathMgr::Instance().GetCachePath();
    ASSERT_FALSE(root_.empty());
    temp_ = melodex::GetTempFolder().GetString();
  }
  // The error_code overloads do not throw: a missing path or a folder fails the first check and
  // simply gives false.
  static bool IsEmptyFile(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(win::ToNativePath(path), ec) &&
           std::filesystem::file_size(win::ToNativePath(path), ec) == 0;
  }
  // Makes the cache root a folder so deep that a unique temporary name no longer fits MAX_PATH.
  void UseDeepCacheRoot() {
    std::string deep = vocora::testing::MakeTempDir("deep");
    // Each round adds a slash and at most 60 letters, because a single name may not exceed 255
    // bytes. From 40 characters it grows to 101, 162, 223 and then 251; with "/Temp/" and the file
    // name that passes the 260 of MAX_PATH.
    while (deep.size() < 250)
      deep += "/" + std::string(std::min<size_t>(60, 250 - deep.size()), 'd');
    std::filesystem::create_directories(deep);
    store_->SetString(L"CachePath.ini", L"Path", (W(deep) + L"/").c_str());
    // The manager must report the new root at once, as the temporary folder is derived from it.
    ASSERT_EQ(W(deep) + L"/", CCachePathMgr::Instance().GetCachePath());
  }
  // The setting lives in a store shared by the process, so a moved root would otherwise carry over
  // into the tests that follow.
  void TearDown() override { store_->SetString(L"CachePath.ini", L"Path", root_.c_str()); }

  // Borrowed from the shared instances; the fixture does not release it.
  IConfigInfo* store_ = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  std::wstring root_, temp_;
};

TEST_F(TempPath, TheFolderIsTheCacheRootsTemp) {
  EXPECT_EQ(root_ + L"Temp/", temp_);
  EXPECT_EQ(temp_, ZL::GetTempFolder().GetString());
}

TEST_F(TempPath, ExtensionFormsNameANewGuid) {
  const std::wstring guid = L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}";
  struct Case {
    const wchar_t* extension;
    const wchar_t* suffix;  // as a pattern
  } cases[] = {{L"", L""}, {L".tmp", L"\\.tmp"}, {L"mp3", L"\\.mp3"}, {L".tar.gz", L"\\.tar\\.gz"}};
  // A missing dot is added, so "mp3" ends in ".mp3", while ".tar.gz" is kept whole and an empty
  // extension adds nothing.
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(win::WideToUtf8(c.extension) + (create ? " created" : " named"));
      // Removed in every round, so that both forms have to make the folder again, even the one
      // that only names a file.
      std::filesystem::remove_all(win::ToNativePath(temp_));
      const CString path = melodex::CreateTempFilePath(c.extension, create);
      // Position 0 means the path begins with the temporary folder; the rest is then matched as
      // the file name.
      ASSERT_EQ(0, path.Find(temp_.c_str()));
      EXPECT_TRUE(std::regex_match(std::wstring(path.Mid(static_cast<int>(temp_.size())).GetString()),
                                   std::wregex(guid + c.suffix)))
          << win::WideToUtf8(path.GetString());
      EXPECT_TRUE(melodex::PathIsDirectoryW(temp_.c_str()));  // made when missing
      // With create false no file may be left behind, with create true there must be one of zero
      // bytes.
      EXPECT_EQ(create, IsEmptyFile(path.GetString()));
      EXPECT_NE(path, melodex::CreateTempFilePath(c.extension, create));
    }
  }
}

TEST_F(TempPath, ExtensionFormThatCannotBeCreatedGivesNothing) {
  LogCapture log;
  // 300 characters are more than a file system accepts in one name, so naming works and creating
  // fails.
  const CString tooLong(std::wstring(300, L'x').c_str());
  EXPECT_FALSE(melodex::CreateTempFilePath(tooLong, false).IsEmpty());  // only named: nothing to fail
  EXPECT_TRUE(melodex::CreateTempFilePath(tooLong, true).IsEmpty());
  EXPECT_TRUE(log.HasPart(L"File:FilePath, line:173, operation:hFile != INVALID_HANDLE_VALUE"));
}

TEST_F(TempPath, PrefixFormMakesAUniqueFile) {
  std::filesystem::remove_all(win::ToNativePath(temp_));
  for (const wchar_t* prefix : {L"abc", L".wav", L"longer"}) {
    SCOPED_TRACE(win::WideToUtf8(prefix));
    // A lone CString selects the prefix form; the extension form is called with a create flag as
    // well.
    const CString path = melodex::CreateTempFilePath(CString(prefix));
    ASSERT_EQ(0, path.Find(temp_.c_str()));
    // A leading dot is skipped and three characters are kept: ".wav" gives "wav" and "longer"
    // gives "lon".
    const std::wstring expected = std::wstring(prefix[0] == L'.' ? prefix + 1 : prefix).substr(0, 3);
    EXPECT_TRUE(std::regex_match(std::wstring(path.Mid(static_cast<int>(temp_.size())).GetString()),
                                 std::wregex(expected + L"[0-9A-F]{1,4}\\.tmp")))
        << win::WideToUtf8(path.GetString());
    EXPECT_TRUE(IsEmptyFile(path.GetString()));
    // The first file still exists at this point, so the second call has to find another number.
    EXPECT_NE(path, melodex::CreateTempFilePath(CString(prefix)));
  }
}

TEST_F(TempPath, PrefixFormFailures) {
  LogCapture log;
  EXPECT_TRUE(melodex::CreateTempFilePath(CString()).IsEmpty());
  EXPECT_TRUE(log.HasPart(L"File:FilePath, line:183, operation:!strExt.IsEmpty()"));
  // Comes after the empty prefix case because the deep root stays in force until TearDown.
  UseDeepCacheRoot();
  EXPECT_TRUE(melodex::CreateTempFilePath(CString(L"abc")).IsEmpty());
  EXPECT_TRUE(log.HasPart(L"File:FilePath, line:192, operation:GetTempFileName(strTempFolder, strExt, 0, szTempFile)"));
}

TEST_F(TempPath, NormalDownloadPathTakesTheUrlsLastPart) {
  // The text after the last slash becomes the name, query included. Backslashes in it turn into
  // underscores so that it stays one name, and an empty name or ".." is refused with an empty
  // result.
  struct Case {
    const wchar_t* url;
    std::wstring path;
  } cases[] = {
      {L"http://cdn.example/songs/1234.mp3", temp_ + L"1234.mp3"},
      {L"http://cdn.example/a.zrc?k=1&t=2", temp_ + L"a.zrc?k=1&t=2"},
      {L"1234.mp3", L"1234.mp3"},                              // no "/": unchanged
      {L"http://h/x\\..\\..\\evil", temp_ + L"x_.._.._evil"},  // never out of the folder
      {L"http://cdn.example/songs/", L""},
      {L"http://h/a/..", L""},
  };
  LogCapture log;
  for (const Case& c : cases)
    EXPECT_EQ(c.path, melodex::GetNormalDownloadPath(c.url).GetString()) << win::WideToUtf8(c.url);
  // The capture spans the whole loop, so these lines show that the refusals were logged, not which
  // address caused which line.
  EXPECT_TRUE(log.HasPart(L"File:FilePath, line:802, operation:!strFileName.IsEmpty()"));
  EXPECT_TRUE(log.HasPart(L"File:FilePath, line:803, operation:"));
}

TEST(Drives, TypesComeFromTheMountTableAndSys) {
  const std::string dir = vocora::testing::MakeTempDir();
  const std::string sys = dir + "/sys";
  for (const char* d : {"/class/block/sda", "/class/block/sdb", "/class/block/sr0"})
    std::system(("mkdir -p " + sys + d).c_str());
  std::ofstream(sys + "/class/block/sda/removable") << "0\n";
  std::ofstream(sys + "/class/block/sdb/removable") << "1\n";
  // The mount table writes a space in a path as the octal escape \040, so the second entry must
  // come back as "stick one". The entry for sr0 has no "removable" file above and must still be
  // known as optical.
  std::ofstream(dir + "/mounts") << "/dev/sda /mnt/fixed ext4 rw 0 0\n"
                                    "/dev/sdb /media/u/stick\\040one vfat rw 0 0\n"
                                    "/dev/sr0 /media/cd iso9660 ro 0 0\n"
                                    "server:/x /mnt/net nfs4 rw 0 0\n"
                                    "proc /proc proc rw 0 0\n"
                                    "tmpfs /run tmpfs rw 0 0\n";
  setenv("VOCORA_MOUNTS_FILE", (dir + "/mounts").c_str(), 1);
  setenv("VOCORA_SYS_ROOT", sys.c_str(), 1);
  // The path below the mount point does not exist; the type comes from the mount that contains it.
  EXPECT_EQ(UINT(DRIVE_FIXED), melodex::GetFilePathDriveType(CString(L"/mnt/fixed/a/b")));
  EXPECT_EQ(UINT(DRIVE_REMOVABLE), melodex::GetFilePathDriveType(CString(L"/media/u/stick one/x")));
  EXPECT_EQ(UINT(DRIVE_CDROM), melodex::GetFilePathDriveType(CString(L"/media/cd")));
  EXPECT_EQ(UINT(DRIVE_REMOTE), melodex::GetFilePathDriveType(CString(L"/mnt/net/f")));
  EXPECT_EQ(UINT(DRIVE_RAMDISK), melodex::GetFilePathDriveType(CString(L"/run/x")));
  std::vector<CString> roots;
  melodex::GetLogicDriveStrings(roots);
  // Six mounts give only three roots. The first two follow the table's order, each with a closing
  // slash added.
  ASSERT_EQ(3u, roots.size());
  EXPECT_EQ(CString(L"/mnt/fixed/"), roots[0]);
  EXPECT_EQ(CString(L"/media/u/stick one/"), roots[1]);
  std::vector<CString> optical;
  // The return value is the number of optical drives, matching the size of the list.
  EXPECT_EQ(1, melodex::GetVecDiskPath(optical));
  ASSERT_EQ(1u, optical.size());
  EXPECT_EQ(CString(L"/media/cd/"), optical[0]);
}

}  // namespace
