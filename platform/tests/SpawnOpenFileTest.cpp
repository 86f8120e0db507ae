// SpawnOpenFile runs the file held open, not what its path names by then; MessageBoxW answers its default button.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <win/process.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/window.h>

namespace {

std::string Home() {
  return getenv("HOME");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteScript(const std::string& path, const std::string& word) {
  // printf repeats its format for each argument, so the arguments "/s" and "a b" append "checked
  // /s|checked a b|". The word tells which script ran and the bars show where arguments end.
  // RECORD reaches the script through the environment.
  std::ofstream(path) << "#!/bin/sh\nprintf '" << word << " %s|' \"$@\" >> \"$RECORD\"\n";
  chmod(path.c_str(), 0700);
}

TEST(SpawnOpenFile, TheFileHeldOpenRunsEvenWhenThePathWasReplaced) {
  const std::string path = Home() + "/setup.exe", record = Home() + "/spawn-record";
  setenv("RECORD", record.c_str(), 1);
  WriteScript(path, "checked");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WriteScript(path + ".new", "swapped");
  // The rename puts a different file under the path while fd keeps the first one. Writing over the
  // path in place would have changed the open file itself.
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);

  PROCESS_INFORMATION pi{};
  // The first string is the program's argv[0], so it does not appear in the record.
  ASSERT_TRUE(win::SpawnOpenFile(fd, {win::Utf8ToWide(path), L"/s", L"a b"}, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  // Starts at a value other than the expected 0, so the call has to fill it in.
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(ReadAll(record), "checked /s|checked a b|");
  EXPECT_GE(fcntl(fd, F_GETFD), 0);  // still ours
  close(fd);
  unsetenv("RECORD");
}

TEST(SpawnOpenFile, BadArgumentsAndAFileThatCannotRunFail) {
  PROCESS_INFORMATION pi{};
  EXPECT_FALSE(win::SpawnOpenFile(-1, {L"x"}, &pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  const std::string path = Home() + "/not-a-program";
  std::ofstream(path) << "just text";
  chmod(path.c_str(), 0600);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An empty list lacks even argv[0] and is refused.
  EXPECT_FALSE(win::SpawnOpenFile(fd, {}, &pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(win::SpawnOpenFile(fd, {L"not-a-program"}, &pi));  // not executable
  close(fd);
}

TEST(MessageBox, TheDefaultButtonAnswersAndEveryCallIsRecorded) {
  // Empties the record first, so earlier calls in this process do not count towards the five
  // below.
  win::TakeMessageBoxCalls();
  // MB_DEFBUTTON2 and MB_DEFBUTTON3 pick by position: the third button of Yes/No/Cancel is Cancel.
  // Without either flag the first button answers.
  struct Case {
    UINT type;
    int answer;
  } cases[] = {{MB_OK, IDOK},
               {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
               {MB_YESNO | MB_ICONQUESTION, IDYES},
               {MB_YESNO | MB_DEFBUTTON2, IDNO},
               {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}};
  for (const Case& c : cases)
    EXPECT_EQ(MessageBoxW(nullptr, L"您的系统盘空间不足", L"提示", c.type), c.answer) << c.type;
  const auto calls = win::TakeMessageBoxCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].text, L"您的系统盘空间不足");
  EXPECT_EQ(calls[0].caption, L"提示");
  EXPECT_EQ(calls[3].type, UINT(MB_YESNO | MB_DEFBUTTON2));
  EXPECT_TRUE(win::TakeMessageBoxCalls().empty());
}

}  // namespace
