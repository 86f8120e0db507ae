// Time from start to the first 4 KiB of sound heard from an http URL served by nginx on loopback: ours (a client
// process that opens the URL with the engine's player, through the network stream source, and plays it on a file
// loudspeaker) against `ffmpeg -nostdin -i <url> -f s16le -ar 44100 -ac 2 -` reading the same URL (its first
// 4 KiB on the pipe). A moov-last song and its fast-start copy (made here with ffmpeg, about 6 MiB), at full
// loopback speed (goal >= 1.0) and through nginx's limit_rate 2m (printed without a goal: the filter waits for
// the index box, last, or for the end of a fast-start download, where ffmpeg reads the index with ranges).
// Each side is a whole process with a fresh HOME (no download cache), warmed once, then three pairs alternated;
// a pair's ratio is ffmpeg's time over ours (above 1: ours is faster).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Ratios.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"
#include "testing/peers/NginxPeer.h"

extern char** environ;

namespace {

// Seconds from spawn until the child's stdout has given `bytes` bytes (ours: its "heard" line), then the child
// is ended (ffmpeg) or waited for (ours); -1 on failure.
double TimeToOutput(const std::vector<std::string>& args, size_t bytes, bool endIt, const std::string& home) {
  int out[2];
  if (pipe(out) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                                  "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                                  "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  std::vector<char*> envp, argv;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  size_t got = 0;
  char buffer[65536];
  double seconds = -1;
  while (got < bytes) {
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  if (got >= bytes)
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (endIt)
    kill(pid, SIGTERM);  // our own child
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!endIt && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
    return -1;
  return seconds;
}

struct Case {
  std::string label;
  std::string path;  // on nginx
  double goal;
};

}  // namespace

TEST(NetStreamBench, FirstSoundOfAnHttpSongAgainstFfmpeg) {
  vocora::testing::peers::NginxPeer nginx(vocora::testing::peers::NginxOptions{"2m"});
  std::filesystem::create_directories(nginx.docroot());
  const std::string song = nginx.docroot() + "/song.m4a", fast = nginx.docroot() + "/song_fast.m4a";
  auto noise = [](int seed) { return "anoisesrc=d=120:r=44100:a=0.3:seed=" + std::to_string(seed); };
  ASSERT_EQ(vocora::testing::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                         "-i", noise(1), "-f", "lavfi", "-i", noise(2), "-filter_complex",
                                         "amerge=inputs=2", "-c:a", "aac", "-b:a", "448k", "-f", "mp4", song}),
            0);
  ASSERT_EQ(vocora::testing::RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", song,
                                         "-c", "copy", "-movflags", "+faststart", "-f", "mp4", fast}),
            0);
  ASSERT_TRUE(nginx.Start());
  const std::string client = vocora::testing::ProgramDir() + "/net_first_pcm";
  const std::vector<Case> cases = {
      {"moov last", "/song.m4a", 1.0},
      {"fast start", "/song_fast.m4a", 1.0},
      {"moov last, limit_rate 2m", "/slow/song.m4a", 0},
      {"fast start, limit_rate 2m", "/slow/song_fast.m4a", 0},
  };
  for (const Case& c : cases) {
    const std::string url = nginx.Url(c.path);
    auto ours = [&] {
      const std::string home = vocora::testing::MakeTempDir("home");
      return TimeToOutput({client, url, home + "/heard.raw"}, 6, false, home);
    };
    auto theirs = [&] {
      const std::string home = vocora::testing::MakeTempDir("home");
      return TimeToOutput({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-f", "s16le", "-ar", "44100", "-ac", "2",
                           "-"},
                          4096, true, home);
    };
    ASSERT_GT(ours(), 0) << c.label;  // warm-up
    ASSERT_GT(theirs(), 0) << c.label;
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
      vocora::bench::SampleLoad();
      double a = 0, b = 0;
      if (vocora::bench::OursFirst(round)) {
        a = ours();
        b = theirs();
      } else {
        b = theirs();
        a = ours();
      }
      vocora::bench::SampleLoad();
      ASSERT_GT(a, 0) << c.label;
      ASSERT_GT(b, 0) << c.label;
      std::printf("%s: ours %.3f s, ffmpeg %.3f s\n", c.label.c_str(), a, b);
      ratios.push_back(b / a);
    }
    vocora::bench::PrintRatio("first 4 KiB heard, ffmpeg/ours, " + c.label, ratios, vocora::bench::Turns::kAlternated,
                              c.goal);
    if (c.goal == 0)
      std::printf("  (no goal: the filter waits for the index box, last, or for the end of a fast-start download, "
                  "where ffmpeg seeks with ranges)\n");
  }
}
