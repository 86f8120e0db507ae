/*
 * Checks Win32 shell calls against a POSIX home directory: folder lookup by CSIDL, directory
 * creation, opening of URLs and files, and desktop shortcuts. Expected values are built as native
 * paths and widened for comparison, while effects on disk are read back through std::filesystem.
 * The opening tests name a recording script in VOCORA_OPENER and compare the arguments it wrote
 * with the request. The folder test changes HOME and the XDG variables of the whole process, so it
 * lists them in a ScopedEnv first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <win/file.h>
#include <win/shell.h>
#include "testing/TestHome.h"

namespace {

namespace fs = std::filesystem;
using vocora::testing::TestHome;

std::wstring W(const std::string& s) { return win::FromNativePath(s); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The buffer starts zeroed, so a call that fails without writing gives an empty string. EXPECT
// does not end the test: the failure is reported with its CSIDL and the caller's own comparison
// still runs.
std::wstring Folder(int csidl, bool create = false) {
  wchar_t buf[MAX_PATH] = {};
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, csidl, create)) << csidl;
  return buf;
}

TEST(ShellFolders, FollowXdgAndHomeAtCallTime) {
  std::string home = TestHome();
  // Several ids share one directory: both desktop ids give Desktop, and the common programs folder
  // is the per-user one. Program files are expected one level above the directory of the test
  // program.
  struct Case {
    int csidl;
    std::string expected;
  } cases[] = {
      {CSIDL_APPDATA, home + "/.local/share"},
      {CSIDL_LOCAL_APPDATA, home + "/.cache"},
      {CSIDL_INTERNET_CACHE, home + "/.cache/INetCache"},
      {CSIDL_COOKIES, home + "/.cache/INetCookies"},
      {CSIDL_DESKTOP, home + "/Desktop"},
      {CSIDL_DESKTOPDIRECTORY, home + "/Desktop"},
      {CSIDL_PROGRAMS, home + "/.local/share/applications"},
      {CSIDL_COMMON_PROGRAMS, home + "/.local/share/applications"},
      {CSIDL_PERSONAL, home + "/Documents"},
      {CSIDL_MYMUSIC, home + "/Music"},
      {CSIDL_PROFILE, home},
      {CSIDL_COMMON_APPDATA, home + "/platform/ProgramData"},
      {CSIDL_PROGRAM_FILES, fs::path(vocora::testing::ProgramDir()).parent_path().string()},
      {CSIDL_SYSTEM, "/usr/lib"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Folder(c.csidl), W(c.expected)) << c.csidl;

  // Changed variables are seen by the next call; relative XDG values do not count.
  std::string other = vocora::testing::MakeTempDir("other");
  // Comes before the first change and names each variable touched below; a further setenv in this
  // test needs its name added here.
  vocora::testing::ScopedEnv restore(
      {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "HOME"});
  setenv("XDG_DATA_HOME", (other + "/data").c_str(), 1);
  // A relative value has to be passed over, so the cache folder falls back to the new HOME and
  // becomes other + "/.cache".
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  setenv("XDG_DOCUMENTS_DIR", (other + "/docs").c_str(), 1);
  // With no XDG value left, the desktop has to be derived from HOME.
  unsetenv("XDG_DESKTOP_DIR");
  setenv("HOME", other.c_str(), 1);
  EXPECT_EQ(Folder(CSIDL_APPDATA), W(other + "/data"));
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), W(other + "/.cache"));
  EXPECT_EQ(Folder(CSIDL_PERSONAL), W(other + "/docs"));
  EXPECT_EQ(Folder(CSIDL_DESKTOP), W(other + "/Desktop"));
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
  EXPECT_EQ(std::wstring(buf), W(other + "/data"));

  // Not created unless asked.
  EXPECT_FALSE(fs::exists(other + "/data"));
  // The flag travels inside the CSIDL argument. The check above found no directory, so the one
  // seen next was made by this call.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
  EXPECT_TRUE(fs::is_directory(other + "/data"));
  // The other way to ask for creation, through the last argument of SHGetSpecialFolderPathW.
  Folder(CSIDL_MYMUSIC, true);
  EXPECT_TRUE(fs::is_directory(other + "/Music"));

  // For an unknown id one call reports plain FALSE and the other an HRESULT.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, 0x7F, FALSE));
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);
}

TEST(ShellFolders, CreateDirectoryExAndPathFileExists) {
  std::string base = vocora::testing::MakeTempDir("mk");
  std::wstring deep = W(base) + L"\\a\\b\\c";
  // Makes three missing levels in one call, with backslashes as separators.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"rel\\dir", nullptr), ERROR_BAD_PATHNAME);
  // A plain file in the way has its own code, distinct from that of an existing directory. Below a
  // file, any failure code is accepted.
  std::ofstream(base + "/file") << "x";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, (W(base) + L"/file").c_str(), nullptr), ERROR_FILE_EXISTS);
  EXPECT_NE(SHCreateDirectoryExW(nullptr, (W(base) + L"/file/sub").c_str(), nullptr), ERROR_SUCCESS);

  EXPECT_TRUE(PathFileExistsW((W(base) + L"\\a\\b").c_str()));
  EXPECT_TRUE(PathFileExistsW((L"\\\\?\\" + W(base) + L"\\file").c_str()));  // long-path form
  EXPECT_FALSE(PathFileExistsW((W(base) + L"\\none").c_str()));
  EXPECT_FALSE(PathFileExistsW(nullptr));
}

// The opener is replaced by a script that records its arguments, one per line.
class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vocora::testing::MakeTempDir("open");
    log_ = dir_ + "/argv.txt";
    // The script writes to a ".part" file and renames it when done, so a log that exists is
    // complete. It records $0 first, which lets Recorded() check which program ran. The quoted
    // "$@" keeps an argument with spaces on one line.
    std::string script = dir_ + "/opener";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << log_
                          << ".part\"\nmv \"" << log_ << ".part\" \"" << log_ << "\"\n";
    chmod(script.c_str(), 0755);
    setenv("VOCORA_OPENER", script.c_str(), 1);
    opener_ = script;
  }
  void TearDown() override { unsetenv("VOCORA_OPENER"); }

  // The recorded argv (argv[0] dropped), waiting a bounded time for the opener to run.
  std::string Recorded() {
    // Gives up after 500 sleeps of 10 ms, about 5 seconds; the text is then empty and the check of
    // the first line fails.
    for (int i = 0; i < 500 && !fs::exists(log_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = ReadText(log_);
    // Removed so that a second call in the same test waits for its own run instead of reading the
    // old log.
    fs::remove(log_);
    size_t nl = text.find('\n');
    EXPECT_EQ(text.substr(0, nl), opener_);
    return nl == std::string::npos ? text : text.substr(nl + 1);
  }

  // ShellExecuteW returns a number dressed as a handle: above 32 means success, anything else is
  // an error code such as SE_ERR_FNF.
  static intptr_t Result(HINSTANCE h) { return reinterpret_cast<intptr_t>(h); }

  std::string dir_, log_, opener_;
};

TEST_F(ShellExecuteTest, OpensHttpsUrlWithExactArgv) {
  // Holds characters a shell would expand or split on, so the text arrives unchanged only if no
  // shell interprets it. The parameters string must not reach the opener.
  const wchar_t* url = L"https://example.com/a?b=1&c=$(id)&d='x';e=`id`";
  EXPECT_GT(Result(ShellExecuteW(nullptr, L"open", url, L"--ignored", nullptr, SW_SHOWNORMAL)), 32);
  EXPECT_EQ(Recorded(), win::ToNativePath(url) + "\n");
  // A null verb counts as open, and the scheme matches in any case but is passed on as written.
  EXPECT_GT(Result(ShellExecuteW(nullptr, nullptr, L"HTTP://example.com/", nullptr, nullptr, SW_SHOW)), 32);
  EXPECT_EQ(Recorded(), "HTTP://example.com/\n");
}

TEST_F(ShellExecuteTest, OpensLocalFileAndFolder) {
  std::string file = dir_ + "/song list.txt";
  std::ofstream(file) << "x";
  EXPECT_GT(Result(ShellExecuteW(nullptr, L"Open", W(file).c_str(), nullptr, nullptr, SW_SHOW)), 32);
  EXPECT_EQ(Recorded(), file + "\n");
  // Relative to lpDirectory, with Windows separators.
  fs::create_directories(dir_ + "/sub");
  // The ".." is resolved before the opener sees the path: "sub\\..\\song list.txt" arrives as dir_
  // + "/song list.txt".
  EXPECT_GT(Result(ShellExecuteW(nullptr, nullptr, L"sub\\..\\song list.txt", nullptr, W(dir_).c_str(), SW_SHOW)),
            32);
  EXPECT_EQ(Recorded(), file + "\n");
  EXPECT_GT(Result(ShellExecuteW(nullptr, L"open", W(dir_ + "/sub").c_str(), nullptr, nullptr, SW_SHOW)), 32);
  EXPECT_EQ(Recorded(), dir_ + "/sub\n");
  // Explorer with /select opens the folder that holds the file.
  std::wstring params = L"/e,/select,\"" + W(file) + L"\"";
  EXPECT_GT(Result(ShellExecuteW(nullptr, L"open", L"explorer.exe", params.c_str(), nullptr, SW_SHOW)), 32);
  EXPECT_EQ(Recorded(), dir_ + "\n");
}

TEST_F(ShellExecuteTest, RefusesOtherSchemesVerbsAndMissingFiles) {
  std::string file = dir_ + "/doc.txt";
  std::ofstream(file) << "x";
  // SE_ERR_NOASSOC covers refused schemes, refused verbs even on a file that exists, and URLs
  // holding a space or line break. SE_ERR_FNF is kept for a missing or empty target.
  struct Case {
    const wchar_t* verb;
    std::wstring target;
    intptr_t result;
  } cases[] = {
      {L"open", L"ftp://example.com/file", SE_ERR_NOASSOC},
      {L"open", L"javascript:alert(1)", SE_ERR_NOASSOC},
      {L"open", L"file:///etc/passwd", SE_ERR_NOASSOC},
      {nullptr, L"mailto:someone@example.com", SE_ERR_NOASSOC},
      {L"runas", W(file), SE_ERR_NOASSOC},
      {L"runas", L"https://example.com/", SE_ERR_NOASSOC},
      {L"edit", W(file), SE_ERR_NOASSOC},
      {L"open", L"https://example.com/a b", SE_ERR_NOASSOC},
      {L"open", L"https://example.com/\nx", SE_ERR_NOASSOC},
      {L"open", W(dir_ + "/missing.txt"), SE_ERR_FNF},
      {L"open", L"", SE_ERR_FNF},
  };
  for (const auto& c : cases) {
    intptr_t r = Result(ShellExecuteW(nullptr, c.verb, c.target.c_str(), nullptr, nullptr, SW_SHOW));
    EXPECT_EQ(r, c.result) << win::ToNativePath(c.target);
    EXPECT_LE(r, 32);
  }
  // The opener runs as a separate process, so one started by mistake gets a moment to leave its
  // log.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(log_));  // the opener never ran

  // An opener that cannot be started must show in the return value, not just in a child that fails
  // later.
  setenv("VOCORA_OPENER", (dir_ + "/no-such-opener").c_str(), 1);
  EXPECT_EQ(Result(ShellExecuteW(nullptr, L"open", L"https://example.com/", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
}

TEST(Shortcut, WritesAndRemovesDesktopEntry) {
  std::string desktop = TestHome() + "/Desktop";
  std::wstring link = W(desktop) + L"\\Melodex.lnk";
  // The link is named .lnk but lands on disk as .desktop, and DeleteShortcut() below takes the
  // same .lnk name.
  ASSERT_TRUE(win::CreateShortcut(link, L"/opt/vocora/bin/Vocora", L"--from \"desk top\" 100%",
                                  L"Vocora Karaoke", L"/opt/vocora/icon.png"));
  std::string text = ReadText(desktop + "/Melodex.desktop");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Vocora Karaoke\n"), std::string::npos);
  // Each argument is split out and quoted by itself. A percent sign starts a field code in a
  // desktop entry's Exec key, so 100% is written as 100%%.
  EXPECT_NE(text.find("\nExec=\"/opt/vocora/bin/Vocora\" \"--from\" \"desk top\" \"100%%\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nIcon=/opt/vocora/icon.png\n"), std::string::npos);
  // A line break would start a new key: refused.
  EXPECT_FALSE(win::CreateShortcut(W(desktop) + L"/Evil.desktop", L"/bin/x", L"", L"x\nExec=/bin/sh", L""));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(fs::exists(desktop + "/Evil.desktop"));
  EXPECT_TRUE(win::DeleteShortcut(link));
  EXPECT_FALSE(fs::exists(desktop + "/Melodex.desktop"));
  EXPECT_FALSE(win::DeleteShortcut(link));
}

}  // namespace
