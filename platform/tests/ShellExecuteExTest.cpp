// ShellExecuteExW of a program: the parameters become its argument vector, it runs in the given folder, and its
// process handle comes back when asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <win/process.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>
#include "testing/TestHome.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing record fails the comparison
// instead of stopping the test.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ShellExecuteExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the folder name checks that the program path and the folder are not split at
    // blanks.
    dir_ = vocora::testing::MakeTempDir("program folder");
    program_ = dir_ + "/Recorder";
    // Records its folder and then each argument on a line of its own.
    std::ofstream(program_) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"" << dir_
                            << "/record.txt\"\n";
    // A file written by ofstream is not executable. The temporary stream has closed by now, so the
    // script is complete before it is started.
    chmod(program_.c_str(), 0755);
  }

  // Starts the recorder and waits for it; the record it left.
  std::string Run(const wchar_t* params, const wchar_t* verb = nullptr) {
    // The structure holds only pointers, so these strings must live until the call is over.
    std::wstring file = win::Utf8ToWide(program_), folder = win::Utf8ToWide(dir_);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Without this flag no process handle is returned and there would be nothing to wait on.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = params;
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOW;
    EXPECT_TRUE(ShellExecuteExW(&info));
    // Values above 32 in hInstApp mean success; the refusal test checks the other side of this
    // limit.
    EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    if (!info.hProcess)
      return "<no process>";
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    // Starts at a value other than 0, so a call that leaves it untouched cannot look like a clean
    // exit.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
    return ReadText(dir_ + "/record.txt");
  }

  std::string dir_, program_;
};

TEST_F(ShellExecuteExTest, StartsTheProgramWithItsParametersSplitAsACommandLine) {
  // In the last row the program gets a\\"b c" "" as its line. Two backslashes before a quote give
  // one backslash and the quote opens a quoted part, so the first argument is a\b c and the empty
  // quotes give an empty second one.
  struct Case {
    const wchar_t* params;
    const char* args;
  } cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"/add mid=001", "[/add]\n[mid=001]\n"},
      {L"\"two words\" \"$(touch x)\" ;|&", "[two words]\n[$(touch x)]\n[;|&]\n"},
      {L"a\\\\\"b c\" \"\"", "[a\\b c]\n[]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.params), dir_ + "\n" + c.args) << (c.params ? win::WideToUtf8(c.params) : "null");
    // Had a shell expanded $(touch x), the file would have appeared in the working folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x"));
  }
  EXPECT_EQ(Run(L"one", L"open"), dir_ + "\n[one]\n");
}

TEST_F(ShellExecuteExTest, RefusesElevationOtherVerbsAndMissingFiles) {
  std::wstring file = win::Utf8ToWide(program_);
  std::wstring missing = win::Utf8ToWide(dir_ + "/Missing");
  // The verb is matched without regard to case, so both spellings of runas must give the same
  // error.
  struct Case {
    const wchar_t* verb;
    const wchar_t* file;
    DWORD error;
  } cases[] = {
      {L"runas", file.c_str(), ERROR_NOT_SUPPORTED},
      {L"RunAs", file.c_str(), ERROR_NOT_SUPPORTED},
      {L"print", file.c_str(), ERROR_NO_ASSOCIATION},
      {nullptr, missing.c_str(), ERROR_FILE_NOT_FOUND},
      {nullptr, L"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = c.verb;
    info.lpFile = c.file;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&info)) << win::WideToUtf8(c.file);
    EXPECT_EQ(GetLastError(), c.error) << win::WideToUtf8(c.file);
    EXPECT_LE(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    EXPECT_EQ(info.hProcess, nullptr);
  }
  // The recorder writes this file whenever it runs, so its absence shows that no refused call
  // started it.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/record.txt"));
}

}  // namespace
