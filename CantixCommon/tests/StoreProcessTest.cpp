/*
 * Checks the configuration store between processes, with the helper program store_writer as the
 * second one. One test lets the child save a value and reads it here; the other kills a child at
 * 200 varied moments and decodes the main file after each kill.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <testing/TestHome.h>
#include <win/file.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "config/CConfigInfo.h"

extern char** environ;

namespace {

// Returns the child's pid, or -1 on failure. With stdoutFd given, the child's standard output goes
// into a pipe whose read end the caller must close.
pid_t Spawn(std::vector<std::string> args, int* stdoutFd = nullptr) {
  const std::string program = vocora::testing::ProgramDir() + "/store_writer";
  args.insert(args.begin(), program);
  // The pointers lead into the strings of args, so args must not change between here and the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (stdoutFd) {
    if (pipe(pipeFds) != 0)
      return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdoutFd) {
    // If the parent kept its write end open, the caller's read would hang instead of seeing end of
    // file when the child dies before writing.
    close(pipeFds[1]);
    *stdoutFd = pipeFds[0];
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::wstring Get(IConfigInfo* s, const wchar_t* d, const wchar_t* k) {
  wchar_t* v = nullptr;
  // The marker text tells an absent key from one with an empty value.
  if (!s->GetString(d, k, &v))
    return L"<missing>";
  std::wstring r = v;
  s->FreeString(v);
  return r;
}

TEST(StoreProcesses, OneSetsAndExitsTheNextReadsIt) {
  const pid_t pid = Spawn({"set", "from another process"});
  ASSERT_GT(pid, 0);
  const int status = Wait(pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  IConfigInfo* s = static_cast<IConfigInfo*>(melodex::CreateInstance("ConfigInfo"));
  EXPECT_EQ(L"from another process", Get(s, L"TwoProcesses", L"value"));
  s->SetSaveDisabled(TRUE);
  s->Release();
}

TEST(StoreProcesses, KilledInTheMiddleOfASaveNeverLeavesAStoreThatFailsToLoad) {
  {
    IConfigInfo* s = static_cast<IConfigInfo*>(melodex::CreateInstance("ConfigInfo"));
    // Saved before the first child runs, so a file that decodes but has lost older data fails as
    // well.
    s->SetString(L"Loop", L"marker", L"present");
    ASSERT_TRUE(s->Save());
    s->Release();
  }
  const std::string main = win::ToNativePath(melodex::GetAppUserDataFolder().GetString()) + "ConfigInfo2.dat";
  std::mt19937 random(12345);
  for (int i = 0; i < 200; ++i) {
    int out = -1;
    const pid_t pid = Spawn({"loop"}, &out);
    ASSERT_GT(pid, 0);
    char ready[6] = {};
    // Waiting for the child's first output makes the delay, 0 to 7999 microseconds, count from a
    // running child and not from its start-up.
    ASSERT_GT(read(out, ready, 5), 0);
    close(out);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    kill(pid, SIGKILL);
    // Once the child is reaped, it can no longer write the file while it is read below.
    Wait(pid);
    std::ifstream in(main, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CConfigInfo::DomainMap domains;
    ASSERT_TRUE(CConfigInfo::DecodeFile(bytes, domains)) << "round " << i;
    ASSERT_EQ(L"present", domains[L"Loop"][L"marker"]) << "round " << i;
  }
}

}  // namespace
