// Four minutes of stereo through a reverb, each side a process reading and writing the same WAV files: our
// bemo_reverb (style 11 in 10 ms blocks) against `sox in.wav out.wav reverb`, alternated over several rounds.
// Prints each side's seconds and the ratio sox/ours of wall time (above 1: ours is faster).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchReport.h"

extern char** environ;

namespace {

struct Run {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
};

Run Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Run r;
  pid_t pid = 0;
  auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return r;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

std::string SelfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string path(buf, n > 0 ? size_t(n) : 0);
  return path.substr(0, path.rfind('/'));
}

long FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_bemo_reverb.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl, in = dir + "/in.wav", out = dir + "/out.wav";
  // Two voices that swell and fade, with quiet stretches between.
  if (!Spawn({"sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "240", "sine", "220", "sine",
              "330", "tremolo", "0.5", "100", "gain", "-6"})
           .ok) {
    fprintf(stderr, "sox could not make the input\n");
    return 1;
  }
  const std::string ours = SelfDir() + "/bemo_reverb";
  std::vector<double> ratios, oursWall, soxWall, oursCpu, soxCpu;
  for (int round = 0; round < 5; ++round) {
    // Ours first in even rounds, sox first in odd ones.
    Run a, b;
    long oursSize = 0, soxSize = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (round % 2 == 0)) {
        a = Spawn({ours, in, out, "11"});
        oursSize = FileSize(out);
      } else {
        b = Spawn({"sox", "-V1", in, out, "reverb"});
        soxSize = FileSize(out);
      }
    }
    if (!a.ok || !b.ok || oursSize != FileSize(in) || soxSize != FileSize(in)) {
      fprintf(stderr, "round %d failed: ours %d (%ld bytes), sox %d (%ld bytes), input %ld bytes\n", round, a.ok,
              oursSize, b.ok, soxSize, FileSize(in));
      return 1;
    }
    oursWall.push_back(a.wall), soxWall.push_back(b.wall), oursCpu.push_back(a.cpu), soxCpu.push_back(b.cpu);
    ratios.push_back(b.wall / a.wall);
  }
  printf("reverb, 4 min stereo 44.1 kHz WAV to WAV (median of 5): ours %.3f s wall %.3f s cpu, sox reverb %.3f s "
         "wall %.3f s cpu\n",
         bemobench::Median(oursWall), bemobench::Median(oursCpu), bemobench::Median(soxWall),
         bemobench::Median(soxCpu));
  bemobench::PrintRatio("reverb sox/ours (goal >= 1.4)", ratios);
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir.c_str());
  return 0;
}
