#include <gtest/gtest.h>
#include <stdlib.h>

#include <CantixCommon/FilePath.h>
#include <testing/TestHome.h>
#include <win/file.h>

#include <fstream>

namespace {

std::wstring W(const std::string& s) { return win::FromNativePath(s); }

TEST(FilePath, NameParts) {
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
  ASSERT_TRUE(melodex::SplitArchiveFileName(CString(L"D:\\Music\\Pack.ZIP|Disc1\\Song.mp3"), archive, inner));
  EXPECT_EQ(CString(L"d:\\music\\pack.zip"), archive);
  EXPECT_EQ(CString(L"disc1\\song.mp3"), inner);
  EXPECT_EQ(CString(L"song.mp3"), melodex::GetArchiveFileName(CString(L"D:\\p.zip|disc1\\Song.mp3")));
  EXPECT_TRUE(melodex::IsCueFileName(CString(L"a.cue?1-2")));
  EXPECT_FALSE(melodex::IsCueFileName(CString(L"?a-b")));
  CString name(L"a:b*c?\"d");
  melodex::RevisePathName(name, CString(L"?"));
  EXPECT_EQ(CString(L"a_b_c?_d"), name);
}

TEST(FilePath, AutoRenameDropsNumbersAndCountsOn) {
  const std::string dir = vocora::testing::MakeTempDir();
  for (const char* f : {"song.mp3", "song(1).mp3", "song(2).mp3", "tune(2).mp3"})
    std::ofstream(dir + "/" + f) << "x";
  CString name(L"song.mp3");
  ASSERT_TRUE(melodex::CheckAutoRenameFileName(CString(W(dir).c_str()), name));
  EXPECT_EQ(CString(L"song(3).mp3"), name);
  name = L"tune(2).mp3";
  ASSERT_TRUE(melodex::CheckAutoRenameFileName(CString(W(dir).c_str()), name));
  EXPECT_EQ(CString(L"tune(1).mp3"), name);
}

TEST(FilePath, ExistsCollapsesDoubleBackslashes) {
  const std::string dir = vocora::testing::MakeTempDir();
  std::ofstream(dir + "/file") << "x";
  EXPECT_TRUE(melodex::PathFileExistsW((W(dir) + L"\\\\file").c_str()));
  EXPECT_FALSE(melodex::PathFileExistsW((W(dir) + L"\\\\none").c_str()));
}

TEST(FilePath, AppFoldersFollowTheDataHome) {
  const std::wstring appData = melodex::GetAppDataFolder().GetString();
  EXPECT_EQ(W(getenv("XDG_DATA_HOME")) + L"\\Norvane\\Vocora\\", appData);
  const CString user = melodex::GetAppUserDataFolder();
  EXPECT_EQ(CString((appData + L"User Data\\").c_str()), user);
  EXPECT_TRUE(melodex::PathIsDirectoryW(user));
}

TEST(Drives, TypesComeFromTheMountTableAndSys) {
  const std::string dir = vocora::testing::MakeTempDir();
  const std::string sys = dir + "/sys";
  for (const char* d : {"/class/block/sda", "/class/block/sdb", "/class/block/sr0"})
    std::system(("mkdir -p " + sys + d).c_str());
  std::ofstream(sys + "/class/block/sda/removable") << "0\n";
  std::ofstream(sys + "/class/block/sdb/removable") << "1\n";
  std::ofstream(dir + "/mounts") << "/dev/sda /mnt/fixed ext4 rw 0 0\n"
                                    "/dev/sdb /media/u/stick\\040one vfat rw 0 0\n"
                                    "/dev/sr0 /media/cd iso9660 ro 0 0\n"
                                    "server:/x /mnt/net nfs4 rw 0 0\n"
                                    "proc /proc proc rw 0 0\n"
                                    "tmpfs /run tmpfs rw 0 0\n";
  setenv("VOCORA_MOUNTS_FILE", (dir + "/mounts").c_str(), 1);
  setenv("VOCORA_SYS_ROOT", sys.c_str(), 1);
  EXPECT_EQ(UINT(DRIVE_FIXED), melodex::GetFilePathDriveType(CString(L"/mnt/fixed/a/b")));
  EXPECT_EQ(UINT(DRIVE_REMOVABLE), melodex::GetFilePathDriveType(CString(L"/media/u/stick one/x")));
  EXPECT_EQ(UINT(DRIVE_CDROM), melodex::GetFilePathDriveType(CString(L"/media/cd")));
  EXPECT_EQ(UINT(DRIVE_REMOTE), melodex::GetFilePathDriveType(CString(L"/mnt/net/f")));
  EXPECT_EQ(UINT(DRIVE_RAMDISK), melodex::GetFilePathDriveType(CString(L"/run/x")));
  std::vector<CString> roots;
  melodex::GetLogicDriveStrings(roots);
  ASSERT_EQ(3u, roots.size());
  EXPECT_EQ(CString(L"/mnt/fixed/"), roots[0]);
  EXPECT_EQ(CString(L"/media/u/stick one/"), roots[1]);
  std::vector<CString> optical;
  EXPECT_EQ(1, melodex::GetVecDiskPath(optical));
  ASSERT_EQ(1u, optical.size());
  EXPECT_EQ(CString(L"/media/cd/"), optical[0]);
}

}  // namespace
