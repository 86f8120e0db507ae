/*
 * Checks a Win32-style process layer on Linux by driving it against real children: command lines
 * are split and joined, helpers are started through CreateProcessW or posix_spawn, and exit codes,
 * listings and access rights are read back through handles. One table of argument cases feeds both
 * the in-process splitter and a real child, so the two must agree. RunChild, ChildLine, Wait and
 * Close come from the support header, and the helper's first argument picks what it does. Tests
 * that start a child themselves also wait for it and close its handles, since a leftover child or
 * pipe end would outlive the test.
 */
#include <gtest/gtest.h>
#include <win/file.h>
#include <win/sync.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ProcessTestSupport.h"

extern char** environ;

namespace {
using namespace proctest;

// Whether args includes the program name depends on the table. kArgumentCases leaves it out and
// its users put a program in front, while ProgramNameHasItsOwnRule lists it as the first entry.
struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

// Arguments after the program name; every case also runs through a real child below.
const SplitCase kArgumentCases[] = {
    {LR"(a b)", {L"a", L"b"}},
    {LR"("a b" c)", {L"a b", L"c"}},
    {LR"(a\"b)", {LR"(a"b)"}},                    // 1 backslash + quote: a literal quote
    {LR"(a\\"b c")", {LR"(a\b c)"}},              // 2 backslashes + quote: one backslash, quoting starts
    {LR"(a\\\"b)", {LR"(a\"b)"}},                 // 3: one backslash and a literal quote
    {LR"(a\\\\"b c")", {LR"(a\\b c)"}},           // 4: two backslashes, quoting starts
    {LR"(a\\b c\)", {LR"(a\\b)", LR"(c\)"}},      // backslashes not before a quote are literal
    {LR"("c:\dir\\" x)", {LR"(c:\dir\)", L"x"}},  // a quoted folder with its trailing backslash
    {LR"(c:\dir\\\\)", {LR"(c:\dir\\\\)"}},       // trailing backslashes without a quote stay
    {LR"("a""b")", {LR"(a"b)"}},                  // "" inside quotes: a literal quote...
    {LR"("a"" b")", {LR"(a")", L"b"}},            // ...that ends the quoted part
    {LR"("" x "")", {L"", L"x", L""}},            // empty arguments
    {L"a \t  b\t ", {L"a", L"b"}},                // runs of blanks, trailing blanks
    {LR"(x"y z"w)", {L"xy zw"}},                  // quotes inside an argument
    {L"\u4e2d\u6587 \"\u00e9 \u00e8\"", {L"\u4e2d\u6587", L"\u00e9 \u00e8"}},
};

// Puts a plain "p " before each line so that the program name's separate rule cannot affect the
// result. For the line a\"b the splitter sees p a\"b and must return the two entries p and a"b.
TEST(CommandLine, SplitsArgumentsByWindowsRules) {
  for (const auto& c : kArgumentCases) {
    std::vector<std::wstring> expected{L"p"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(win::CommandLineToArgv(std::wstring(L"p ") + c.line), expected) << win::detail::WideToUtf8(c.line);
  }
}

// Here args holds the whole result, program name first. For "a\"b c the name ends at the second
// quote and keeps its backslash, giving a\, and the next argument starts at b with no blank
// between them. An entirely empty line gives an empty vector, not one empty name.
TEST(CommandLine, ProgramNameHasItsOwnRule) {
  const SplitCase cases[] = {
      {LR"("C:\Program Files\x.exe" a)", {LR"(C:\Program Files\x.exe)", L"a"}},
      {LR"(C:\dir\\x.exe "a")", {LR"(C:\dir\\x.exe)", L"a"}},  // backslashes are plain in the program name
      {LR"("a\"b c)", {LR"(a\)", L"b", L"c"}},                 // no escape: the name ends at the next quote
      {LR"("a b"c d)", {L"a b", L"c", L"d"}},                  // the next argument starts right after
      {L" x", {L"", L"x"}},                                    // a leading blank: empty program name
      {L"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::CommandLineToArgv(c.line), c.args) << win::detail::WideToUtf8(c.line);
}

// A vector joined with Windows quoting splits back to itself, awkward arguments included.
TEST(CommandLine, JoinedVectorSplitsBackToItself) {
  // The second vector gathers the hard cases: an empty argument, which vanishes unless quoted, a
  // trailing backslash, which must not swallow a closing quote, and a backslash before a quote. To
  // come back as a\"b, that last one has to be written with three backslashes before the quote, as
  // the splitting table shows.
  const std::vector<std::vector<std::wstring>> cases = {
      {L"/opt/Vo cora/bin/Vocora", L"/add", L"mid=001", L"name=Foo Bar"},
      {L"p", L"", L"a\\", L"a\\\"b", L"\"", L"tab\there", L"\u5531"},
      {L"p", L"vocora://Vocora/?cmd_0=joinliveshow&roomid=42"},
  };
  for (const auto& args : cases)
    EXPECT_EQ(win::CommandLineToArgv(win::ArgvToCommandLine(args)), args);
  // The process's own command line must split too, and its first entry must contain the test
  // binary's name, so renaming that binary breaks this check.
  const std::vector<std::wstring> own = win::CommandLineToArgv(GetCommandLineW());
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(win::detail::WideToUtf8(own[0]).find("platform_tests") != std::string::npos, true);
}

// The pointer array and the strings it points to share one block, so a single free of argv
// releases everything and no string may be freed or used separately afterwards. The array ends
// with a null pointer beyond the count: three arguments put it at index 3.
TEST(CommandLine, ArgvBlockIsOneAllocation) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(LR"(prog "a b" c)", &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(argv[1], L"a b");
  EXPECT_EQ(argv[3], nullptr);
  free(argv);  // what LocalFree does
  // An empty line behaves differently here than in win::CommandLineToArgv, which returns nothing:
  // this call gives one entry, the path of the running executable.
  argv = CommandLineToArgvW(L"", &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(win::detail::WideToUtf8(argv[0]), std::filesystem::read_symlink("/proc/self/exe").string());
  free(argv);
  EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// The helper prints its arguments with bytes outside '!'..'~' and '\' as \xHH.
std::string Escaped(const std::wstring& arg) {
  std::string out;
  char hex[8];
  // The loop variable must be unsigned: with a signed char, bytes from 0x80 up would be negative
  // and print as more than two hex digits. A blank becomes \x20 and U+00E9 becomes \xC3\xA9, one
  // escape per UTF-8 byte. Escaping the backslash itself keeps the output unambiguous.
  for (unsigned char c : win::detail::WideToUtf8(arg)) {
    if (c < '!' || c > '~' || c == '\\') {
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Sends the table through a real process start, so quoting lost between the command line and the
// child's argv shows up here. The child prints one argument per line, which keeps empty ones
// visible: an empty argument, x and another empty one must give "\nx\n\n".
TEST(CreateProcess, ChildGetsExactlyTheSplitArguments) {
  for (const auto& c : kArgumentCases) {
    ChildRun run = RunChild(ChildLine(std::wstring(L"argv ") + c.line));
    ASSERT_TRUE(run.started) << run.error;
    std::string expected;
    for (const auto& a : c.args)
      expected += Escaped(a) + "\n";
    EXPECT_EQ(run.out, expected) << win::detail::WideToUtf8(c.line);
    EXPECT_EQ(run.exitCode, 0u);
  }
}

TEST(CreateProcess, ExitCodeThroughTheProcessHandle) {
  // The values stop at 255 because a normal exit status on Linux carries only eight bits.
  for (DWORD code : {0u, 7u, 255u}) {
    ChildRun run = RunChild(ChildLine(L"exit " + std::to_wstring(code)));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, code);
  }
}

TEST(CreateProcess, FindsTheProgram) {
  std::wstring dir = win::detail::Utf8ToWide(vocora::testing::ProgramDir());
  std::wstring backslashed = dir;
  std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');
  struct Case {
    std::wstring appName, line;
    bool found;
  };
  const Case cases[] = {
      {L"", L"proc_child exit 5", true},                                // bare name: our own program's folder
      {L"", L"proc_child.exe exit 5", true},                            // "Name.exe" is found as "Name"
      {L"", L"PROC_CHILD exit 5", false},                               // file names keep their case
      {L"", L"\"" + backslashed + L"\\proc_child.exe\" exit 5", true},  // "\" separators
      {ChildPath(), L"whatever exit 5", true},                          // the application name wins over argv[0]
      {L"", L"no_such_program_here exit 5", false},
  };
  for (const auto& c : cases) {
    // An empty appName stands for a null application name, which makes the lookup use the first
    // word of the command line.
    ChildRun run = RunChild(c.line, c.appName.empty() ? nullptr : c.appName.c_str());
    EXPECT_EQ(bool(run.started), c.found) << win::detail::WideToUtf8(c.line);
    if (c.found) {
      EXPECT_EQ(run.exitCode, 5u);
    } else {
      EXPECT_EQ(run.error, DWORD(ERROR_FILE_NOT_FOUND));
    }
  }
}

TEST(CreateProcess, NeverRunsABareNameFromTheCurrentFolder) {
  std::string dir = vocora::testing::MakeTempDir("cwd");
  std::filesystem::copy_file("/bin/true", dir + "/only_in_cwd");
  // The temporary stream closes at the end of this statement, and the file it creates has no
  // execute bit. That makes it a file which exists but cannot be run, so the error must be access
  // denied and not file not found.
  std::ofstream(dir + "/not_executable") << "x";
  std::string old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ChildRun bare = RunChild(L"only_in_cwd");
  ChildRun explicitPath = RunChild(L"./only_in_cwd");
  ChildRun plain = RunChild(L"./not_executable");
  // The current folder belongs to the whole process, so it is put back before the checks, and
  // later tests are not affected by their outcome.
  std::filesystem::current_path(old);
  EXPECT_FALSE(bare.started);
  EXPECT_EQ(bare.error, DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(explicitPath.started);
  EXPECT_FALSE(plain.started);
  EXPECT_EQ(plain.error, DWORD(ERROR_ACCESS_DENIED));
}

TEST(CreateProcess, EnvironmentBlockAndFolder) {
  // Entries are separated by a null and the block ends with two: the written \0 after OTHER=1 plus
  // the one the literal adds itself. Dropping the written one would leave the block without its
  // end mark.
  const wchar_t block[] = L"VOCORA_PROBE=\u00e9t\u00e9\0OTHER=1\0";
  ChildRun env =
      RunChild(ChildLine(L"env VOCORA_PROBE"), nullptr, const_cast<wchar_t*>(block), CREATE_UNICODE_ENVIRONMENT);
  EXPECT_EQ(env.out, "\xc3\xa9t\xc3\xa9\n");
  // With no block the child gets our environment, so this expects VOCORA_PROBE to be unset where
  // the tests run. It also shows that the block above did not alter our own environment.
  ChildRun inherited = RunChild(ChildLine(L"env VOCORA_PROBE"));
  EXPECT_EQ(inherited.out, "<unset>\n");
  std::string dir = vocora::testing::MakeTempDir("child");
  ChildRun cwd = RunChild(ChildLine(L"cwd"), nullptr, nullptr, 0, win::detail::Utf8ToWide(dir).c_str());
  EXPECT_EQ(cwd.out, dir + "\n");
  ChildRun bad = RunChild(ChildLine(L"cwd"), nullptr, nullptr, 0, L"/no/such/folder");
  EXPECT_FALSE(bad.started);
  EXPECT_EQ(bad.error, DWORD(ERROR_DIRECTORY));
}

TEST(CreateProcess, StandardInputAndOutputThroughPipes) {
  // Both pipes are created inheritable so that the child can receive inR and outW as its standard
  // handles.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE inR, inW, outR, outW;
  ASSERT_TRUE(CreatePipe(&inR, &inW, &sa, 4096));
  ASSERT_TRUE(CreatePipe(&outR, &outW, &sa, 4096));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  PROCESS_INFORMATION pi{};
  std::wstring line = ChildLine(L"cat");
  ASSERT_TRUE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  // Our copies of the child's ends must go once it has started. While outW stayed open here, the
  // read loop below would never see the end of the output and would hang.
  Close(inR);
  Close(outW);
  // Writing everything before reading cannot block, since 16 bytes fit in the pipe's buffer.
  ASSERT_EQ(write(FdOf(inW), "through the pipe", 16), 16);
  Close(inW);  // the child sees the end of its input only if no other copy of this end is open
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(FdOf(outR), buf, sizeof(buf))) > 0)
    out.append(buf, size_t(n));
  EXPECT_EQ(out, "through the pipe");
  EXPECT_EQ(Wait(pi.hProcess, 10000), WAIT_OBJECT_0);
  Close(outR);
  Close(pi.hProcess);
  Close(pi.hThread);
}

// The write end is marked inheritable and the child is started with inheritance on, yet it is not
// named as a standard handle, so it must not reach the child. A sleeping child is used because one
// that ended early would close a leaked copy and hide the leak.
TEST(CreateProcess, OtherPipeEndsDoNotLeakIntoTheChild) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(w, &flags));
  EXPECT_EQ(flags, DWORD(HANDLE_FLAG_INHERIT));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::wstring line = ChildLine(L"sleep");
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  Close(w);
  // With the write end only in our (closed) table, the reader sees the end at once, child or no child.
  pollfd p{FdOf(r), POLLIN, 0};
  // A leaked write end would make this time out after five seconds and return 0. A hangup is
  // reported even though only POLLIN was asked for, and the read of 0 bytes then proves it is the
  // end and not data.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char c;
  EXPECT_EQ(read(FdOf(r), &c, 1), 0);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 1));
  EXPECT_EQ(Wait(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0));
  EXPECT_TRUE(GetHandleInformation(r, &flags));
  EXPECT_EQ(flags, 0u);
  Close(r);
  Close(pi.hProcess);
  Close(pi.hThread);
}

// The zeroed pi leaves both handles null when the start fails, so ok has to be checked first.
// After a successful start the caller owns both handles and must end the child.
struct Started {
  PROCESS_INFORMATION pi{};
  bool ok = false;
};

Started StartSleeper() {
  Started s;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // CreateProcessW takes a writable command line, so it is kept in a local string and not passed
  // as a constant.
  std::wstring line = ChildLine(L"sleep");
  s.ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &s.pi);
  return s;
}

TEST(Process, ChildIsListedByNameAndTerminated) {
  Started s = StartSleeper();
  ASSERT_TRUE(s.ok);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(Wait(s.pi.hProcess, 0), WAIT_TIMEOUT);

  auto list = win::ListProcesses();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.pid == s.pi.dwProcessId; });
  ASSERT_NE(it, list.end());
  // The listed name is proc_child, so this match has to ignore both case and the .exe ending. The
  // snapshot loop below compares exactly, which shows that the raw name carries neither change.
  EXPECT_TRUE(win::ProcessNameMatches(it->exeName, L"PROC_CHILD.exe"));
  EXPECT_EQ(it->ppid, GetCurrentProcessId());
  EXPECT_EQ(it->exePath, ChildPath());

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W pe{};
  // The size must be filled in before the first call, as the Win32 snapshot interface requires.
  pe.dwSize = sizeof(pe);
  bool seen = false, self = false;
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    seen = seen || (pe.th32ProcessID == s.pi.dwProcessId && std::wstring(pe.szExeFile) == L"proc_child");
    self = self || pe.th32ProcessID == GetCurrentProcessId();
  }
  // Has to come straight after the loop, before another call can replace the last error. It tells
  // a normal end of the list from a failure part way through.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(seen);
  EXPECT_TRUE(self);
  Close(snap);

  EXPECT_TRUE(TerminateProcess(s.pi.hProcess, 42));
  EXPECT_EQ(Wait(s.pi.hProcess, 10000), WAIT_OBJECT_0);
  // The main thread's handle is signalled together with the process, so a wait of zero must
  // already succeed.
  EXPECT_EQ(Wait(s.pi.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(TerminateProcess(s.pi.hProcess, 1));  // it has ended already
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Reaped, not left a zombie.
  list = win::ListProcesses();
  // A zombie would still have its entry under /proc, so absence from the list shows that the
  // child's status was collected.
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& p) { return p.pid == s.pi.dwProcessId; }));
  Close(s.pi.hProcess);
  Close(s.pi.hThread);
}

// The ending is dropped only at the very end of a name, so vocora.exe.bak keeps it and does not
// match. An empty name never matches, not even .exe, although both would be empty without the
// ending.
TEST(Process, NameMatchingIgnoresCaseAndExe) {
  struct Case {
    const wchar_t *name, *wanted;
    bool match;
  } cases[] = {
      {L"vocora", L"Vocora.exe", true},
      {L"Vocora.EXE", L"vocora", true},
      {L"VOCORA", L"Vocora", true},
      {L"vocora2", L"Vocora.exe", false},
      {L"", L".exe", false},
      {L"vocora.exe.bak", L"vocora", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::ProcessNameMatches(c.name, c.wanted), c.match) << win::detail::WideToUtf8(c.name);
}

// Rights belong to each handle, but the state behind them is shared. The first handle may only
// wait, so its terminate call fails. The kill goes through the second, and its end is then seen by
// waiting on the first and by reading exit code 9 from the original.
TEST(Process, OpenProcessOfOwnChildSharesItsEnd) {
  Started s = StartSleeper();
  ASSERT_TRUE(s.ok);
  HANDLE weak = OpenProcess(SYNCHRONIZE, FALSE, s.pi.dwProcessId);
  ASSERT_NE(weak, nullptr);
  EXPECT_FALSE(TerminateProcess(weak, 3));  // no PROCESS_TERMINATE right on this handle
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, s.pi.dwProcessId);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(TerminateProcess(h, 9));
  EXPECT_EQ(Wait(weak, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  for (HANDLE x : {weak, h, s.pi.hProcess, s.pi.hThread})
    Close(x);
}

// A process we did not start through CreateProcessW: its handle is signalled by polling, its exit code is ours
// only when we killed it, and the caller's own waitpid still gets its child.
TEST(Process, ProcessNotStartedByUs) {
  for (bool kill : {true, false}) {
    pid_t pid;
    // The child gets "sleep 4" or "exit 4". The first must still be running when it is killed,
    // while the second ends by itself with code 4.
    const char* args[] = {"proc_child", kill ? "sleep" : "exit", "4", nullptr};
    std::string path = vocora::testing::ProgramDir() + "/proc_child";
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char**>(args), environ), 0);
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, DWORD(pid));
    ASSERT_NE(h, nullptr);
    if (kill) {
      EXPECT_TRUE(TerminateProcess(h, 77));
    }
    // This wait must notice the end without collecting the child's status, because the waitpid
    // below still has to return this pid. Reaping it here would make that call fail.
    EXPECT_EQ(Wait(h, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    if (kill) {
      EXPECT_TRUE(GetExitCodeProcess(h, &code));
      EXPECT_EQ(code, 77u);
    } else {
      // When the process ended by itself the layer has no code to give, so the call fails instead
      // of making one up. The real value, 4, is available only from our own waitpid.
      EXPECT_FALSE(GetExitCodeProcess(h, &code));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (!kill) {
      EXPECT_EQ(WEXITSTATUS(status), 4);
    }
    Close(h);
  }
}

TEST(Process, OpenProcessRefusals) {
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  DWORD pidMax = 0;
  // The kernel gives out only pids below this limit, so the number is well formed but can never
  // name a process.
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;  // never a pid
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pidMax), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForInputIdle(self, 100), 0u);
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  EXPECT_TRUE(QueryFullProcessImageNameW(self, 0, path, &size));
  EXPECT_EQ(win::detail::WideToUtf8(path), std::filesystem::read_symlink("/proc/self/exe").string());
  // The size is both input and output, so it is set again before this call. Three characters
  // cannot hold the path, and the call must fail, not shorten it.
  size = 3;
  EXPECT_FALSE(QueryFullProcessImageNameW(self, 0, path, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // This call does shorten: room for 4 characters gives 3 of the path plus the closing null, and
  // the returned count leaves the null out.
  EXPECT_EQ(GetModuleFileNameExW(self, nullptr, path, 4), 3u);
  Close(self);

  struct stat st;
  ASSERT_EQ(stat("/proc/1", &st), 0);
  // Process 1 serves as the foreign process only when it has another owner. As root, or in a
  // container run by the same user, the check is passed over.
  if (st.st_uid != geteuid()) {
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  }
}

// Run as root (pid 1 is then our own user's), a child that turns itself into another user stands in for it.
TEST(Process, OpenProcessOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a process of another user; OpenProcessRefusals covers pid 1 then";
  pid_t pid;
  const char* args[] = {"proc_child", "nobody", nullptr};
  std::string path = vocora::testing::ProgramDir() + "/proc_child";
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char**>(args), environ), 0);
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  // The child needs a moment to change its user, so the owner of its /proc folder is polled every
  // 10 ms, for about five seconds at most. Opening it earlier would still find a process of our
  // own user and the refusal could not be tested.
  for (int i = 0; i < 500 && stat(dir.c_str(), &st) == 0 && st.st_uid != 65534; ++i)
    usleep(10000);
  ASSERT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The refused OpenProcess left no handle to end the child with, so it is killed and collected
  // through plain system calls.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

namespace {
// Pipe ends are file handles: ReadFile / WriteFile work on them, and a write with no reader left fails with a
// Win32 error instead of killing the process.
TEST(PipeFiles, ReadWriteAndBrokenPipe) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  char buf[8] = {};
  // Asks for 8 bytes while 3 are waiting: the read must return those 3 at once and not wait for
  // the buffer to fill.
  ASSERT_TRUE(ReadFile(r, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  // The only read end must be closed before the next write, as that is what makes the pipe broken.
  // The system would normally raise SIGPIPE for such a write, which ends a process that does not
  // handle it, so reaching the next check is part of the test.
  ASSERT_TRUE(CloseHandle(r));
  EXPECT_FALSE(WriteFile(w, "x", 1, &n, nullptr));
  // Either error code is accepted, so callers should not rely on one of them alone.
  EXPECT_TRUE(GetLastError() == DWORD(ERROR_BROKEN_PIPE) || GetLastError() == DWORD(ERROR_NO_DATA));
  ASSERT_TRUE(CloseHandle(w));
}
}  // namespace
