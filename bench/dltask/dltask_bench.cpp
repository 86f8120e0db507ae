// Downloads one 1 GiB file from nginx on loopback with each tool in turn (best of two runs each) and prints the
// MB/s of each, the ratios ours/curl and ours/aria2c (above 1: ours is faster) and each run's peak memory. Every
// tool writes into the same folder and counts as done when it has exited with 0 and the file has its full size.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"

extern char** environ;

namespace {

struct Result {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

Result RunChild(std::vector<std::string> args, const std::string& output) {
  std::filesystem::remove(output);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto start = std::chrono::steady_clock::now();
  Result r;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    std::error_code e;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::file_size(output, e) == (1ull << 30);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::remove(output);
  return r;
}

}  // namespace

TEST(DLTaskBench, OneGiBAgainstCurlAndAria2) {
  vocora::testing::peers::NginxPeer nginx;
  const std::string file = nginx.docroot() + "/g.bin";
  std::filesystem::create_directories(nginx.docroot());
  {
    // Sparse: made at once, read by nginx as zeros from the page cache.
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    std::filesystem::resize_file(file, 1ull << 30);
  }
  ASSERT_TRUE(nginx.Start());
  const std::string url = nginx.Url("/g.bin");
  const std::string dir = vocora::testing::MakeTempDir();
  const std::string fetch = vocora::testing::ProgramDir() + "/dltask_fetch";
  const std::string fetchLogOff = vocora::testing::ProgramDir() + "/dltask_fetch_log_off";
  struct Tool {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    Result best;
  };
  std::vector<Tool> tools = {
      {"ours (2 pieces)", {fetch, url, dir + "/ours.bin"}, dir + "/ours.bin", {}},
      {"curl -o", {"curl", "-s", "-o", dir + "/curl.bin", url}, dir + "/curl.bin", {}},
      {"aria2c -x2 -s2",
       {"aria2c", "-q", "-x2", "-s2", "--file-allocation=none", "--allow-overwrite=true", "-d", dir, "-o",
        "aria.bin", url},
       dir + "/aria.bin",
       {}},
      {"ours (log off)", {fetchLogOff, url, dir + "/quiet.bin"}, dir + "/quiet.bin", {}},
  };
  for (int round = 0; round < 2; ++round) {
    for (Tool& t : tools) {
      Result r = RunChild(t.args, t.output);
      EXPECT_TRUE(r.ok) << t.name;
      if (r.ok && (!t.best.ok || r.seconds < t.best.seconds))
        t.best = r;
    }
  }
  auto rate = [](const Result& r) { return r.ok ? 1024.0 / r.seconds : 0.0; };
  for (const Tool& t : tools)
    printf("%-16s %8.1f MB/s  peak memory %6.1f MB\n", t.name, rate(t.best), t.best.peakKiB / 1024.0);
  printf("ratio ours/curl = %.2f\n", rate(tools[1].best) > 0 ? rate(tools[0].best) / rate(tools[1].best) : 0.0);
  printf("ratio ours/aria2c = %.2f\n", rate(tools[2].best) > 0 ? rate(tools[0].best) / rate(tools[2].best) : 0.0);
  printf("ratio ours (log off)/curl = %.2f\n", rate(tools[1].best) > 0 ? rate(tools[3].best) / rate(tools[1].best) : 0.0);
  printf("ratio ours (log off)/aria2c = %.2f\n",
         rate(tools[2].best) > 0 ? rate(tools[3].best) / rate(tools[2].best) : 0.0);
  EXPECT_LT(tools[0].best.peakKiB, 64 * 1024) << "peak memory over 64 MB";
  EXPECT_LT(tools[3].best.peakKiB, 64 * 1024) << "peak memory over 64 MB (log off)";
}
