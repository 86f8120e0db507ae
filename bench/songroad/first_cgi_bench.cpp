// The first CGI request of a client process against its second one. Each round is a new client process
// (first_cgi_client) against the local service stand-in: it logs in and sends the rank request four times; the
// ratio of a round is second / first (above 1: the first was faster; the goal is at least 0.8, so no start-up cost
// hides in the request the client makes first). The first two requests each come after the same quiet time and
// each open a connection, so that the ratio holds what the process does for its first request and not the cost
// of a new connection (on the stand-in, a new connection is a new Python thread: milliseconds on a busy machine,
// where a real server takes microseconds) nor that of threads waking from sleep. A third request opens a
// connection right after the second, with the engine's threads still awake: its ratio to the first is printed
// without a goal (the first pays the wake-up that it does not), as is that of a fourth on the kept-alive
// connection. Two series: a client installed and run before (its settings and device id in place), and the first
// start of an installation (a fresh copy of the seeded settings every round).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Ratios.h"
#include "testing/TestHome.h"
#include "testing/service/ServiceSeed.h"
#include "testing/service/ServiceStandIn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The environment variables of a home, as the tests set them.
std::vector<std::string> HomeEnv(const std::string& home) {
  return {"HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/.config",
          "XDG_DATA_HOME=" + home + "/.local/share",
          "XDG_CACHE_HOME=" + home + "/.cache",
          "XDG_RUNTIME_DIR=" + home + "/runtime",
          "TMPDIR=" + home + "/tmp",
          "VOCORA_PLATFORM_ROOT=" + home + "/platform"};
}

// The times of one client's four requests (ms).
struct Times {
  double first = 0, second = 0, hot = 0, kept = 0;
};

// Runs one client in `home`; false when it failed.
bool RunClient(const std::string& home, Times* times) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& own : HomeEnv(home))
      replaced |= entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
    if (!replaced)
      env.push_back(entry);
  }
  for (const std::string& own : HomeEnv(home))
    env.push_back(own);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = home + "/client.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // FIRST_CGI_CLIENT_PROGRAM runs another build's client (its libraries beside it), to compare two builds.
  const char* other = getenv("FIRST_CGI_CLIENT_PROGRAM");
  std::string program = other && *other ? other : FIRST_CGI_CLIENT;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  FILE* f = fopen(out.c_str(), "r");
  const bool read = f && fscanf(f, "first %lf second %lf hot %lf kept %lf", &times->first, &times->second,
                                &times->hot, &times->kept) == 4;
  if (f)
    fclose(f);
  return read;
}

}  // namespace

TEST(FirstCgiBench, TheFirstRequestOfAProcessAgainstTheSecond) {
  const char* count = getenv("FIRST_CGI_ROUNDS");
  const int rounds = count ? atoi(count) : 9;
  // The test main's home holds the settings seeded for the stand-in; every client runs in a copy of it.
  const std::string seeded = vocora::testing::TestHome();
  const std::string base = vocora::testing::MakeTempDir("homes");
  vocora::testing::service::ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  std::string error;
  vocora::testing::service::SeedOptions options;
  options.lastLoginUid = L"vcUser0001";
  ASSERT_TRUE(vocora::testing::service::SeedClientConfig(service.ports(), options, &error)) << error;
  auto copyHome = [&](const std::string& to) {
    fs::create_directories(to);
    for (const char* sub : {".config", ".local", ".cache", "tmp", "runtime", "platform"})
      if (fs::exists(fs::path(seeded) / sub))
        fs::copy(fs::path(seeded) / sub, fs::path(to) / sub, fs::copy_options::recursive);
  };
  const std::string installed = base + "/installed";
  copyHome(installed);
  Times t;
  ASSERT_TRUE(RunClient(installed, &t));  // the installation's first start, untimed
  std::vector<double> warm, fresh, warmHot, freshHot, warmKept, freshKept;
  auto print = [](const char* series, int round, const Times& t) {
    printf("%-9s round %d: first %.2f ms, second %.2f ms, hot %.2f ms, kept-alive %.2f ms\n", series, round, t.first,
           t.second, t.hot, t.kept);
  };
  for (int round = 0; round < rounds; ++round) {
    // The two series take turns, so a neighbour's burst of work falls on both.
    vocora::bench::SampleLoad();
    ASSERT_TRUE(RunClient(installed, &t));
    print("installed", round + 1, t);
    warm.push_back(t.second / t.first);
    warmHot.push_back(t.hot / t.first);
    warmKept.push_back(t.kept / t.first);
    const std::string home = base + "/fresh" + std::to_string(round);
    copyHome(home);
    ASSERT_TRUE(RunClient(home, &t));
    print("fresh", round + 1, t);
    fresh.push_back(t.second / t.first);
    freshHot.push_back(t.hot / t.first);
    freshKept.push_back(t.kept / t.first);
    vocora::bench::SampleLoad();
  }
  using vocora::bench::PrintRatio;
  using vocora::bench::Turns;
  PrintRatio("second/first CGI request of a client process, each on a new connection after the same quiet time "
             "(installed, rounds alternated)",
             warm, Turns::kAlternated, 0.8);
  PrintRatio("second/first CGI request of a client process, each on a new connection after the same quiet time "
             "(first start, rounds alternated)",
             fresh, Turns::kAlternated, 0.8);
  PrintRatio("hot/first CGI request (installed; a new connection right after the second, threads awake)", warmHot,
             Turns::kAlternated);
  PrintRatio("hot/first CGI request (first start; a new connection right after the second, threads awake)",
             freshHot, Turns::kAlternated);
  PrintRatio("kept-alive/first CGI request (installed; the first pays the stand-in's new connection)", warmKept,
             Turns::kAlternated);
  PrintRatio("kept-alive/first CGI request (first start; the first pays the stand-in's new connection)", freshKept,
             Turns::kAlternated);
}
