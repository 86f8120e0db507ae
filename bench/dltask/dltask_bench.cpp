// Downloads one 1 GiB file from nginx on loopback, each tool a child process writing into the same folder (so its
// peak memory is its own): this library's download task with one piece against `curl -o` (one connection each),
// and with two pieces against `aria2c -x2 -s2` (two connections each). Each comparison has a warm-up run of each
// side, then three pairs with the order alternating (ours first, theirs first, ours first); each pair gives one
// ratio, their time over ours (above 1: ours is faster). Everything runs twice: under whatever load the machine
// has, then beside `stress-ng --cpu 0` (a busy worker on every core). A run counts when the tool exited with 0 and
// the file has its full size; nginx's access log tells how many connections each run used. Peak memory is the
// child's maximum resident size (its libraries' pages included) and must stay under 64 MB for ours.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Ratios.h"
#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"

extern char** environ;

namespace {

struct Result {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

// Runs args with the environment plus `extra` ("NAME=value" lines).
Result RunChild(std::vector<std::string> args, const std::string& output, std::vector<std::string> extra = {}) {
  std::filesystem::remove(output);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    env.push_back(*e);
  for (auto& e : extra)
    env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  vocora::bench::SampleLoad();
  auto start = std::chrono::steady_clock::now();
  Result r;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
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

// One side of a comparison: its name and how to run it for a tag (the tag goes into the URL's query, so that
// nginx's log tells the runs apart).
struct Tool {
  std::string name;
  std::vector<std::string> (*args)(const std::string& url, const std::string& out, const std::string& dir);
  std::string file;
  std::vector<std::string> env;  // added to the environment of its runs
};

std::string g_fetch;

std::vector<std::string> OursOnePiece(const std::string& url, const std::string& out, const std::string&) {
  return {g_fetch, url, out, "1"};  // one connection
}
std::vector<std::string> OursTwoPieces(const std::string& url, const std::string& out, const std::string&) {
  return {g_fetch, url, out};
}
std::vector<std::string> CurlOut(const std::string& url, const std::string& out, const std::string&) {
  return {"curl", "-s", "-o", out, url};
}
std::vector<std::string> Aria2(const std::string& url, const std::string&, const std::string& dir) {
  return {"aria2c", "-q", "-x2", "-s2", "--file-allocation=none", "--allow-overwrite=true", "-d", dir, "-o",
          "aria.bin", url};
}

struct Comparison {
  Tool ours, theirs;
  double goal;
};

struct Outcome {
  std::vector<double> ratios;
  std::vector<double> oursMBs, theirsMBs;
  long oursPeakKiB = 0, theirsPeakKiB = 0;
  std::vector<std::string> oursTags, theirsTags;
};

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
  const std::string dir = vocora::testing::MakeTempDir();
  g_fetch = vocora::testing::ProgramDir() + "/dltask_fetch";
  // Ours runs as the download engine alone, as the other tools are downloaders alone: the client library that
  // would give the device id of the User-Agent (and loads the whole client's libraries with it) is looked for in
  // an empty folder. Its peak with that library loaded is printed once at the end.
  const std::string noClient = vocora::testing::MakeTempDir();
  const std::vector<std::string> alone = {"DLKILL_CLIENT_FOLDER=" + noClient};
  const std::vector<Comparison> comparisons = {
      {{"ours (1 piece)", OursOnePiece, dir + "/ours1.bin", alone}, {"curl -o", CurlOut, dir + "/curl.bin"}, 1.0},
      {{"ours (2 pieces)", OursTwoPieces, dir + "/ours2.bin", alone},
       {"aria2c -x2 -s2", Aria2, dir + "/aria.bin"},
       1.0},
  };
  int serial = 0;
  auto run = [&](const Tool& t, std::vector<std::string>* tags) {
    const std::string tag = "run" + std::to_string(++serial);
    if (tags)
      tags->push_back(tag);
    Result r = RunChild(t.args(nginx.Url("/g.bin?" + tag), t.file, dir), t.file, t.env);
    EXPECT_TRUE(r.ok) << t.name << " " << tag;
    return r;
  };
  auto compare = [&](const Comparison& c) {
    Outcome o;
    run(c.ours, nullptr);  // warm-ups: nginx's pages, the programs' own files
    run(c.theirs, nullptr);
    for (int pair = 0; pair < 3; ++pair) {
      Result a, b;
      if (vocora::bench::OursFirst(pair)) {
        a = run(c.ours, &o.oursTags);
        b = run(c.theirs, &o.theirsTags);
      } else {
        b = run(c.theirs, &o.theirsTags);
        a = run(c.ours, &o.oursTags);
      }
      if (!a.ok || !b.ok)
        continue;
      o.ratios.push_back(b.seconds / a.seconds);
      o.oursMBs.push_back(1024.0 / a.seconds);
      o.theirsMBs.push_back(1024.0 / b.seconds);
      o.oursPeakKiB = std::max(o.oursPeakKiB, a.peakKiB);
      o.theirsPeakKiB = std::max(o.theirsPeakKiB, b.peakKiB);
    }
    return o;
  };

  struct Printed {
    std::string label;
    const Comparison* c;
    Outcome o;
  };
  std::vector<Printed> results;
  for (const Comparison& c : comparisons)
    results.push_back({"", &c, compare(c)});
  {
    vocora::bench::CpuLoad load;
    if (load.Running())
      for (const Comparison& c : comparisons)
        results.push_back({", beside stress-ng --cpu 0", &c, compare(c)});
    else
      printf("stress-ng could not be started: no runs beside a CPU load\n");
  }

  const Result withClient = RunChild(OursOnePiece(nginx.Url("/g.bin?client"), dir + "/ours1.bin", dir),
                                     dir + "/ours1.bin");
  EXPECT_TRUE(withClient.ok);

  // Connections per run, from nginx's log.
  std::map<std::string, std::set<uint64_t>> connections;
  for (const auto& e : nginx.AccessLog()) {
    const size_t q = e.request.find("?run"), sp = e.request.rfind(' ');
    if (q != std::string::npos && sp != std::string::npos && sp > q)
      connections[e.request.substr(q + 1, sp - q - 1)].insert(e.connection);
  }
  auto connectionText = [&](const std::vector<std::string>& tags) {
    std::set<size_t> counts;
    for (const std::string& tag : tags)
      counts.insert(connections[tag].size());
    std::string text;
    for (size_t n : counts)
      text += (text.empty() ? "" : " or ") + std::to_string(n);
    return text;
  };
  for (const Printed& p : results) {
    using vocora::bench::Median;
    printf("%s against %s%s: %.0f MB/s against %.0f MB/s (medians); peak memory %.1f MB against %.1f MB; "
           "connections per run %s against %s\n",
           p.c->ours.name.c_str(), p.c->theirs.name.c_str(), p.label.c_str(), Median(p.o.oursMBs),
           Median(p.o.theirsMBs), p.o.oursPeakKiB / 1024.0, p.o.theirsPeakKiB / 1024.0,
           connectionText(p.o.oursTags).c_str(), connectionText(p.o.theirsTags).c_str());
    vocora::bench::PrintRatio(p.c->ours.name + "/" + p.c->theirs.name + p.label, p.o.ratios,
                              vocora::bench::Turns::kAlternated, p.c->goal);
    EXPECT_LT(p.o.oursPeakKiB, 64 * 1024) << p.c->ours.name << p.label << ": peak memory over 64 MB";
  }
  printf("ours (1 piece) with the client library loaded for the device id (in the client it is loaded anyway): "
         "peak memory %.1f MB\n",
         withClient.peakKiB / 1024.0);
}
