// RdbConvert "/z" and "/u" and SsPackConvert "/z" on a tree of 2,000 files (200 MB), each against the tools a
// packager would pick instead, both sides as processes on the same tree, taking turns over three pairs of runs.
// Prints each side's median seconds and the ratio theirs/ours of wall time (above 1: ours is faster).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/Ratios.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr size_t kFileSize = 100 * 1024;  // 2,000 x 100 KiB: about 200 MB
constexpr int kPairs = 3;

// Runs the command in `cwd` with its output discarded; the wall seconds, or -1 when it failed.
double Timed(const std::vector<std::string>& args, const std::string& cwd, std::vector<int> okCodes = {0}) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status))
    return -1;
  for (int code : okCodes)
    if (WEXITSTATUS(status) == code)
      return seconds;
  return -1;
}

bool Have(const char* program) {
  return Timed({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}, ".") >= 0;
}

std::string SelfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string path(buf, n > 0 ? size_t(n) : 0);
  return path.substr(0, path.rfind('/'));
}

// Files of text-like runs and noise, so that deflating has something to do, in 40 folders of 50.
void MakeTree(const std::string& root) {
  std::mt19937 random(7);
  std::vector<char> bytes(kFileSize);
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = root + "/dir" + std::to_string(i / 50);
    fs::create_directories(folder);
    for (size_t j = 0; j < bytes.size(); ++j)
      bytes[j] = (j / 64) % 2 ? static_cast<char>('a' + (j * 7 + i) % 26) : static_cast<char>(random());
    std::ofstream(folder + "/file" + std::to_string(i) + ".bin", std::ios::binary).write(bytes.data(), bytes.size());
  }
}

struct Side {
  std::string name;
  std::function<double()> run;
  std::function<void()> before;  // clean-up before a run, not timed
};

void Compare(const std::string& what, const Side& ours, const Side& theirs, double goal) {
  std::vector<double> ratios, oursSeconds, theirSeconds;
  for (int round = 0; round < kPairs; ++round) {
    double a = -1, b = -1;
    auto runOurs = [&] {
      ours.before();
      vocora::bench::SampleLoad();
      a = ours.run();
      vocora::bench::SampleLoad();
    };
    auto runTheirs = [&] {
      theirs.before();
      vocora::bench::SampleLoad();
      b = theirs.run();
      vocora::bench::SampleLoad();
    };
    if (vocora::bench::OursFirst(round)) {
      runOurs();
      runTheirs();
    } else {
      runTheirs();
      runOurs();
    }
    if (a <= 0 || b <= 0) {
      std::printf("%s: a run failed (%s %.2f, %s %.2f)\n", what.c_str(), ours.name.c_str(), a, theirs.name.c_str(), b);
      return;
    }
    oursSeconds.push_back(a);
    theirSeconds.push_back(b);
    ratios.push_back(b / a);
  }
  std::printf("%s: %s %.2f s, %s %.2f s (medians)\n", what.c_str(), ours.name.c_str(),
              vocora::bench::Median(oursSeconds), theirs.name.c_str(), vocora::bench::Median(theirSeconds));
  vocora::bench::PrintRatio(what + " " + theirs.name + "/" + ours.name, ratios, vocora::bench::Turns::kAlternated,
                            goal);
}

}  // namespace

int main() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_tools.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const std::string rdbconvert = SelfDir() + "/RdbConvert", sspack = SelfDir() + "/SsPackConvert";
  MakeTree(dir + "/tree");
  auto remove = [&](const std::string& name) {
    return [=] {
      std::error_code ec;
      fs::remove_all(dir + "/" + name, ec);
    };
  };
  auto fresh = [&](const std::string& name) {
    return [=] {
      std::error_code ec;
      fs::remove_all(dir + "/" + name, ec);
      fs::create_directories(dir + "/" + name, ec);
    };
  };

  // Packing. RdbConvert's long form exits with 1 on success.
  const Side rdbPack{"RdbConvert /z", [&] { return Timed({rdbconvert, "/z", "tree", "tree.rdb"}, dir, {1}); },
                     remove("tree.rdb")};
  Compare("pack", rdbPack, {"zip -0", [&] { return Timed({"zip", "-0", "-r", "-q", "tree0.zip", "tree"}, dir); },
                            remove("tree0.zip")},
          1.0);
  const bool bsdtar = Have("bsdtar");
  if (bsdtar)
    Compare("pack", rdbPack, {"bsdtar -c", [&] { return Timed({"bsdtar", "-cf", "tree.tar", "tree"}, dir); },
                              remove("tree.tar")},
            1.0);
  else
    std::printf("pack: bsdtar is not installed (Debian libarchive-tools)\n");

  // Unpacking what each packed (the packages of the last packing runs).
  const Side rdbUnpack{"RdbConvert /u", [&] { return Timed({rdbconvert, "/u", "out-rdb", "tree.rdb"}, dir, {1}); },
                       remove("out-rdb")};
  Timed({rdbconvert, "/z", "tree", "tree.rdb"}, dir, {1});
  Timed({"zip", "-0", "-r", "-q", "tree0.zip", "tree"}, dir);
  Compare("unpack", rdbUnpack,
          {"unzip", [&] { return Timed({"unzip", "-q", "-o", "tree0.zip", "-d", "out-zip"}, dir); }, fresh("out-zip")},
          1.0);
  if (bsdtar) {
    Timed({"bsdtar", "-cf", "tree.tar", "tree"}, dir);
    Compare("unpack", rdbUnpack,
            {"bsdtar -x", [&] { return Timed({"bsdtar", "-xf", "tree.tar", "-C", "out-tar"}, dir); }, fresh("out-tar")},
            1.0);
  }

  // The UI package: deflated zip against zip's default deflating.
  Compare("ui package", {"SsPackConvert /z", [&] { return Timed({sspack, "/z", "tree", "tree.tpc"}, dir); },
                         remove("tree.tpc")},
          {"zip", [&] { return Timed({"zip", "-r", "-q", "tree.zip", "tree"}, dir); }, remove("tree.zip")}, 1.0);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
