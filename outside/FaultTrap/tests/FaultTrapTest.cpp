#include <FaultTrap/FaultTrap.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/TestHome.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `crash` in a child with the catcher installed; the child's wait status.
int CrashChild(const std::string& folder, void (*crash)()) {
  const pid_t child = fork();
  if (child == 0) {
    std::wstring w(folder.begin(), folder.end());
    SetExceptionCatcher(w.c_str(), L"VocoraExCept.log", 0);
    SetExceptionMuid(L"10086");
    crash();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

TEST(FaultTrap, AFatalSignalLeavesItsLogAndStillEndsTheProcessByTheSignal) {
  struct Case {
    void (*crash)();
    int sig;
  };
  const Case cases[] = {
      // A store into a page with no access: a real fault, which the undefined-behaviour checks do not stop
      // before it happens (as they do a store through null).
      {[] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       },
       SIGSEGV},
      {[] { abort(); }, SIGABRT},
  };
  for (const Case& c : cases) {
    const std::string folder = vocora::testing::MakeTempDir("crash") + "/";
    const int status = CrashChild(folder, c.crash);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.sig;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    const std::string log = Read(folder + "VocoraExCept.log");
    EXPECT_NE(log.find("crash: signal " + std::to_string(c.sig) + " pid "), std::string::npos) << log;
    EXPECT_NE(log.find("muid 10086\n"), std::string::npos) << log;
    EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 2) << "a backtrace follows";
  }
}

TEST(FaultTrap, TheSettersStoreTheirTextCut) {
  SetAVSdkLogPath(L"/tmp/av\u5531.log");
  EXPECT_STREQ(GetAVSdkLogPath(), "/tmp/av\xe5\x94\xb1.log");
  SetExceptionMuid(std::wstring(400, L'7').c_str());
  EXPECT_EQ(std::string(GetExceptionMuid()), std::string(255, '7'));
  SetExceptionMuid(nullptr);
  EXPECT_STREQ(GetExceptionMuid(), "");
}
