/*
 * Checks file, window and security suite helpers against real state: temporary folders, the app
 * data folder, the registry, windows and a child process. Some of that state outlives a test: the
 * HTTP play answer is kept after its first reading, and the registry value written by the last
 * test stays. Tests that expect the unset state therefore have to run before it is set, or in a
 * process and home of their own.
 */
#include <gtest/gtest.h>

#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Misc.h>
#include <win/file.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/sync.h>
#include <win/window.h>

#include <filesystem>
#include <fstream>

#include "LogCapture.h"
#include "testing/TestHome.h"

namespace {

namespace fs = std::filesystem;

CStringW W(const fs::path& p) {
  return CStringW(win::FromNativePath(p.string()).c_str());
}

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// The path's extension is looked up with a space added, ignoring case. Without that space ".FLA"
// would be found inside ".FLAC". Only the last extension counts, so "a.wma.txt" is refused.
TEST(MiscFiles, IsSpecialFile) {
  const CStringW list = L".MP3 .WMA .FLAC ";
  struct Case {
    const wchar_t* path;
    BOOL special;
  } cases[] = {{L"C:\\m\\song.mp3", TRUE}, {L"song.Flac", TRUE}, {L"song.fla", FALSE},  // ".FLA " is not in it
               {L"song", FALSE},           {L"song.", FALSE},    {L"a.wma.txt", FALSE}};
  for (const Case& c : cases)
    EXPECT_EQ(melodex::IsSpecialFile(c.path, list), c.special) << c.path;
}

// The path is both input and result: a song that is found replaces it. TRUE alone does not mean
// that one was found, since a path without a lyric extension gives TRUE as well.
TEST(MiscFiles, FindAssociateFile) {
  fs::path dir = vocora::testing::MakeTempDir("assoc");
  Touch(dir / "Song.FLAC");
  Touch(dir / "Song.wma");
  Touch(dir / "Other.mp3");
  // A path without a lyric extension is left as it is.
  CStringW plain = W(dir / "Song.txt");
  EXPECT_TRUE(melodex::FindAssociateFile(plain));
  EXPECT_EQ(plain, W(dir / "Song.txt"));
  // ".flac" comes before ".wma"; the name is matched without case and comes back as it is on disk.
  CStringW lyric = W(dir / "Song.LRC");
  EXPECT_TRUE(melodex::FindAssociateFile(lyric));
  EXPECT_EQ(lyric, W(dir / "Song.FLAC"));
  CStringW zrc = W(dir / "Other.zrc");
  EXPECT_TRUE(melodex::FindAssociateFile(zrc));
  EXPECT_EQ(zrc, W(dir / "Other.mp3"));
  // No song beside it, or nothing before the extension.
  CStringW lonely = W(dir / "Lonely.lrc");
  EXPECT_FALSE(melodex::FindAssociateFile(lonely));
  CStringW bare = L".lrc";
  EXPECT_FALSE(melodex::FindAssociateFile(bare));
}

TEST(MiscFiles, IsCanWriteFileLeavesNoTestFile) {
  fs::path dir = vocora::testing::MakeTempDir("canwrite");
  EXPECT_TRUE(melodex::IsCanWriteFile(W(dir) + L"/"));
  EXPECT_FALSE(fs::exists(dir / "TestCache.dat"));
  // Without the separator the folder itself is tested, not its parent.
  EXPECT_TRUE(melodex::IsCanWriteFile(W(dir)));
  // Joining the two texts without a separator would name a file in the parent folder, starting
  // with this folder's name.
  EXPECT_FALSE(fs::exists(dir.parent_path() / (dir.filename().string() + "TestCache.dat")));
  EXPECT_FALSE(melodex::IsCanWriteFile(W(dir / "missing") + L"/"));
}

TEST(MiscFiles, HttpPlaySwitchIsReadOnceAndKept) {
  CStringW file = melodex::GetAppDataFolder() + L"MelodexNetwork.dat";
  ASSERT_FALSE(melodex::GetAppDataFolder().IsEmpty());
  ASSERT_TRUE(melodex::WriteEncryptBufToFile(
      file, L"<MelodexNetwork><httpplay zldlhttpplay=\"1\"/></MelodexNetwork>"));
  EXPECT_TRUE(melodex::IsZLDLHttpPlay());
  // The file now says 0, yet the answer stays TRUE, because it comes from the first reading.
  ASSERT_TRUE(melodex::WriteEncryptBufToFile(
      file, L"<MelodexNetwork><httpplay zldlhttpplay=\"0\"/></MelodexNetwork>"));
  EXPECT_TRUE(melodex::IsZLDLHttpPlay());
}

// Needs a process that has not asked for the switch yet. FALSE comes with a logged assertion, and
// the expected text includes its line number.
TEST(MiscFiles, HttpPlaySwitchWithoutFileIsOff) {
  LogCapture log;
  EXPECT_FALSE(melodex::IsZLDLHttpPlay());
  EXPECT_TRUE(log.Has(L"Assert failed!! File:Misc, line:855, operation:melodex::ReadEncryptFileToBuf(strFilePath, "
                      L"strDoc)"));
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

TEST(MiscFiles, CloseDialogsEndsTheOwnersDialogsOnly) {
  for (const wchar_t* name : {L"#32770", L"Frame"}) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = name;
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  // With WS_POPUP the parent argument of CreateWindowExW sets the owner, which is the link
  // CloseDialogs follows.
  auto make = [](const wchar_t* cls, HWND owner) {
    return CreateWindowExW(0, cls, L"", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  };
  HWND owner = make(L"Frame", nullptr);
  HWND stranger = make(L"Frame", nullptr);
  HWND direct = make(L"#32770", owner);
  HWND middle = make(L"Frame", owner);
  HWND nested = make(L"#32770", middle);  // the owner two steps up
  HWND other = make(L"#32770", stranger);
  HWND frame = make(L"Frame", owner);  // not a dialog
  melodex::CloseDialogs(owner);
  EXPECT_FALSE(IsWindow(direct));
  EXPECT_FALSE(IsWindow(nested));
  EXPECT_TRUE(IsWindow(other));
  EXPECT_TRUE(IsWindow(frame));
  EXPECT_TRUE(IsWindow(middle));
  // Owned windows go before their owners, because destroying an owner also destroys what it owns
  // and would leave stale handles in this list.
  for (HWND h : {other, frame, middle, stranger, owner})
    DestroyWindow(h);
}

}  // namespace

namespace {

TEST(SecuritySuite, NotInstalledReadsAsNotRunning) {
  EXPECT_TRUE(melodex::GetPCSecurityInstallDir().IsEmpty());
  EXPECT_FALSE(melodex::IsPCSecurityRunning());
}

// The copy of sleep gives a live process with the expected name in the registered folder, so the
// missing signature is what is left to refuse it.
TEST(SecuritySuite, AnUnsignedProgramDoesNotCount) {
  fs::path dir = vocora::testing::MakeTempDir("suite");
  fs::copy_file("/bin/sleep", dir / "PCSecurityRTP.exe");
  fs::permissions(dir / "PCSecurityRTP.exe", fs::perms::owner_all);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Norvane\\PCSecurity", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::wstring folder = win::FromNativePath(dir.string());
  ASSERT_EQ(RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           DWORD((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(melodex::GetPCSecurityInstallDir(), CStringW(folder.c_str()));
  // CreateProcessW may write to the command line, so it gets a changeable buffer. The quotes keep
  // a folder with spaces in one piece, and 5 seconds of sleep keep the process alive during the
  // check.
  std::wstring cmd = L"\"" + folder + L"/PCSecurityRTP.exe\" 5";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_FALSE(melodex::IsPCSecurityRunning());
  TerminateProcess(pi.hProcess, 1);
  // TerminateProcess only starts the end of the process; the wait gives it up to 5 seconds to
  // finish.
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
