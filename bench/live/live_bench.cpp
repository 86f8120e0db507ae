// A live room's media, ours against the ffmpeg tools, every side a whole process through the service stand-in's
// nginx, on the same stamped 640x480 25 fps pictures and the same x264 settings (ultrafast, zerolatency, a key
// frame a second, 800 kbit/s, no B-frames), with AAC sound beside them on both sides:
//   - capture-to-delivery latency: ours is a live_peer anchor publishing and a live_peer watcher (the monotonic
//     clock when a picture is handed to the library and when its decoded frame is delivered); theirs is `ffmpeg`
//     pushing raw pictures from this process's pipe and `ffmpeg -fflags nobuffer -flags low_delay` pulling them
//     to a raw pipe that this process reads (the clock before a picture is written and when it is read back).
//     The median over the frames of a run; a pair's ratio is ffmpeg's median over ours (goal >= 1.0).
//   - CPU per sent and per received stream: user+system time of the publisher and of the watcher against the
//     pushing and the pulling ffmpeg, ratio ffmpeg/ours (goal >= 0.9). Ours draws its pictures inside the
//     publisher and reports the CPU time of that drawing, which is taken off; ffmpeg's are drawn here.
//   - the watcher's resident memory after 10 s and after 60 s of a stream (goal: within 5 %).
// Three pairs, the order alternating.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <LivePeer/PeerProcess.h>
#include <LivePeer/RawSignal.h>
#include <LivePeer/StampedPicture.h>

#include "common/Ratios.h"
#include "testing/service/ServiceStandIn.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vocora::testing::live::PeerProcess;
using vocora::testing::live::RawSignal;
using vocora::testing::service::ServiceStandIn;

constexpr int kAppId = 1400000482;
constexpr int kWidth = 640, kHeight = 480, kFps = 25;
constexpr int kFrames = 250;  // 10 s

long long NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// User+system seconds of a live child, from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14)
      utime = std::stoul(field);
    if (i == 15) {
      stime = std::stoul(field);
      break;
    }
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

double SecondsOf(const rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double MedianOf(std::vector<double> v) {
  return vocora::bench::Median(std::move(v));
}

struct RunResult {
  double latencyMs = -1;  // median over the delivered frames
  double sendCpu = -1, receiveCpu = -1;
  size_t delivered = 0;
};

class LiveBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    std::string error;
    ASSERT_TRUE(SeedClientConfig(service_.ports(), {}, &error)) << error;
  }

  std::string Sig(const std::string& identifier) {
    auto reply = service_.Http("control", "GET", "/_control/live/usersig?identifier=" + identifier);
    size_t at = reply.body.find("\"sig\": \"");
    return at == std::string::npos ? "" : reply.body.substr(at + 8, reply.body.find('"', at + 8) - at - 8);
  }

  bool PeerInRoom(PeerProcess* peer, const std::string& identifier, uint32_t relation, int rights) {
    if (!peer->Start(LIVE_PEER))
      return false;
    peer->Send("login " + std::to_string(kAppId) + " " + identifier + " " + Sig(identifier));
    if (peer->WaitLine("login") != "login 0")
      return false;
    peer->Send("start " + std::to_string(kAppId) + " " + identifier);
    if (peer->WaitLine("start") != "start 0")
      return false;
    peer->Send("enter " + std::to_string(relation) + " " + std::to_string(rights));
    return peer->WaitLine("enter") == "enter 0";
  }

  // A member signed in over a bare signalling connection; the answer of its entry.
  Json::Value RawMember(RawSignal* im, RawSignal* av, const std::string& identifier, uint32_t relation,
                        int rights) {
    if (!im->Connect(service_.Port("live")) || !av->Connect(service_.Port("live")))
      return Json::Value();
    Json::Value login;
    login["app_id"] = kAppId;
    login["account_type"] = "161";
    login["identifier"] = identifier;
    login["sig"] = Sig(identifier);
    if (im->Call("im_login", login)["code"].asInt() != 0)
      return Json::Value();
    Json::Value start;
    start["app_id"] = kAppId;
    start["account_type"] = "161";
    start["identifier"] = identifier;
    if (av->Call("av_start", start)["code"].asInt() != 0)
      return Json::Value();
    Json::Value enter;
    enter["relation_id"] = relation;
    enter["rights"] = rights;
    Json::Value entered = av->Call("av_enter", enter);
    return entered["code"].asInt() == 0 ? entered : Json::Value();
  }

  // Ours: a publisher and a watcher, both live_peer. With `memory`, the watcher's resident KiB at 10 s and 60 s.
  RunResult Ours(uint32_t relation, int frames, std::vector<long>* memory = nullptr) {
    RunResult result;
    PeerProcess anchor, watcher;
    // The anchor makes the room; a receive-only member cannot.
    if (!PeerInRoom(&anchor, "anchor", relation, 255) || !PeerInRoom(&watcher, "viewer", relation, 170)) {
      std::fprintf(stderr, "ours: the two peers did not meet in room %u\n", relation);
      return result;
    }
    watcher.Send("watch anchor");
    if (watcher.WaitLine("watch") != "watch 0") {
      std::fprintf(stderr, "ours: the watcher could not view the anchor\n");
      return result;
    }
    const auto began = std::chrono::steady_clock::now();
    anchor.Send("publish " + std::to_string(frames) + " " + std::to_string(kWidth) + " " + std::to_string(kHeight));
    if (memory) {
      for (auto at : {10s, 60s}) {
        std::this_thread::sleep_until(began + at);
        memory->push_back(ResidentKiB(watcher.pid()));
      }
    }
    const std::string drawn = anchor.WaitLine("drawn ", std::chrono::seconds(frames / kFps + 30));
    if (anchor.WaitLine("published", 5s) != "published" || drawn.empty()) {
      std::fprintf(stderr, "ours: the anchor did not publish\n");
      return result;
    }
    // The last pictures are on their way; the watcher's line of the last one ends the wait.
    watcher.WaitLine("frame " + std::to_string(frames - 1) + " ", 5s);
    // Drawing the stamped pictures is the benchmark's work, not the sender's: ffmpeg's are drawn here.
    result.sendCpu = CpuSeconds(anchor.pid()) - std::stod(drawn.substr(6)) / 1e6;
    result.receiveCpu = CpuSeconds(watcher.pid());
    std::map<unsigned, long long> captured;
    for (const std::string& line : anchor.seen()) {
      std::istringstream words(line);
      std::string word;
      unsigned n;
      uint64_t t0, t1;
      int rc;
      long long us;
      if (words >> word >> n >> t0 >> t1 >> rc >> us && word == "sent" && rc == 0)
        captured[n] = us;
    }
    std::vector<double> latencies;
    for (const std::string& line : watcher.seen()) {
      std::istringstream words(line);
      std::string word;
      unsigned n;
      long long us;
      if (words >> word >> n >> us && word == "frame" && captured.count(n))
        latencies.push_back(double(us - captured[n]) / 1000.0);
    }
    result.delivered = latencies.size();
    result.latencyMs = latencies.empty() ? -1 : MedianOf(latencies);
    anchor.Send("quit");
    watcher.Send("quit");
    anchor.Stop();
    watcher.Stop();
    return result;
  }

  // Theirs: ffmpeg pushing the pictures written here, ffmpeg pulling them to a raw pipe read here.
  RunResult Theirs(uint32_t relation) {
    RunResult result;
    RawSignal anchorIm, anchorAv, viewerIm, viewerAv;
    Json::Value anchor = RawMember(&anchorIm, &anchorAv, "fanchor", relation, 255);
    Json::Value viewer = RawMember(&viewerIm, &viewerAv, "fviewer", relation, 170);
    if (anchor.isNull() || viewer.isNull())
      return result;
    Json::Value ask;
    ask["identifiers"].append("fanchor");
    Json::Value views = viewerAv.Call("av_views", ask)["views"];
    if (!views.isArray() || views.empty())
      return result;
    const std::string publishUrl = anchor["publish_url"].asString(), playUrl = views[0]["url"].asString();
    const std::string rate = std::to_string(kFps), size = std::to_string(kWidth) + "x" + std::to_string(kHeight);

    pid_t puller = 0, pusher = 0;
    int pulled[2], pushed[2];
    if (pipe2(pulled, O_CLOEXEC) != 0 || pipe2(pushed, O_CLOEXEC) != 0)
      return result;
    {
      std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-fflags",
                                       "nobuffer", "-flags", "low_delay", "-i", playUrl, "-an", "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "-"};
      puller = Spawn(args, -1, pulled[1]);
    }
    close(pulled[1]);
    // The puller first: it waits for the stream as our watcher does.
    std::this_thread::sleep_for(500ms);
    {
      std::vector<std::string> args = {
          "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size,
          "-framerate", rate, "-i", "-", "-re", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-shortest",
          "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", rate, "-bf", "0", "-b:v",
          "800k", "-c:a", "aac", "-b:a", "128k", "-flvflags", "no_duration_filesize", "-f", "flv", publishUrl};
      pusher = Spawn(args, pushed[0], -1);
    }
    close(pushed[0]);
    if (puller <= 0 || pusher <= 0) {
      close(pushed[1]);
      close(pulled[0]);
      Reap(puller, true);
      Reap(pusher, true);
      return result;
    }
    std::vector<long long> written(kFrames, 0);
    std::atomic<bool> pulling{true};
    std::vector<double> latencies;
    std::thread reader([&] {
      std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3);
      size_t have = 0;
      for (;;) {
        ssize_t n = read(pulled[0], picture.data() + have, picture.size() - have);
        if (n <= 0)
          break;
        have += size_t(n);
        if (have < picture.size())
          continue;
        const long long now = NowMicros();
        have = 0;
        unsigned stamp = vocora::testing::live::ReadStamp(picture.data(), kWidth, kHeight);
        if (stamp < unsigned(kFrames) && written[stamp] > 0)
          latencies.push_back(double(now - written[stamp]) / 1000.0);
        if (stamp == unsigned(kFrames - 1))
          break;
      }
      pulling.store(false);
    });
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; n < kFrames; ++n) {
      std::vector<uint8_t> picture = vocora::testing::live::StampedPicture(kWidth, kHeight, unsigned(n));
      written[n] = NowMicros();
      if (write(pushed[1], picture.data(), picture.size()) != ssize_t(picture.size()))
        break;
      next += std::chrono::milliseconds(1000 / kFps);
      std::this_thread::sleep_until(next);
    }
    close(pushed[1]);
    result.sendCpu = Reap(pusher, false);
    for (int i = 0; i < 50 && pulling.load(); ++i)
      std::this_thread::sleep_for(100ms);
    result.receiveCpu = Reap(puller, true);
    reader.join();
    close(pulled[0]);
    result.delivered = latencies.size();
    result.latencyMs = latencies.empty() ? -1 : MedianOf(latencies);
    return result;
  }

  static pid_t Spawn(const std::vector<std::string>& args, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
      posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
  }

  // Waits for a child of ours (ending it first with `end`, or after 20 s); its CPU seconds.
  static double Reap(pid_t pid, bool end) {
    if (pid <= 0)
      return -1;
    if (end)
      kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    for (int i = 0; i < 200; ++i) {
      if (wait4(pid, &status, WNOHANG, &usage) == pid)
        return SecondsOf(usage);
      std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    return SecondsOf(usage);
  }

  ServiceStandIn service_;
};

TEST_F(LiveBench, LatencyAndCpuAgainstFfmpeg) {
  std::vector<double> latency, sendCpu, receiveCpu;
  uint32_t relation = 700;
  for (int round = 0; round < 3; ++round) {
    RunResult ours, theirs;
    vocora::bench::SampleLoad();
    if (vocora::bench::OursFirst(round)) {
      ours = Ours(relation++, kFrames);
      theirs = Theirs(relation++);
    } else {
      theirs = Theirs(relation++);
      ours = Ours(relation++, kFrames);
    }
    vocora::bench::SampleLoad();
    std::printf("round %d: latency ours %.1f ms (%zu frames), ffmpeg %.1f ms (%zu frames); CPU sent ours %.2f s, "
                "ffmpeg %.2f s; received ours %.2f s, ffmpeg %.2f s\n",
                round, ours.latencyMs, ours.delivered, theirs.latencyMs, theirs.delivered, ours.sendCpu,
                theirs.sendCpu, ours.receiveCpu, theirs.receiveCpu);
    ASSERT_GT(ours.delivered, size_t(kFrames / 2));
    ASSERT_GT(theirs.delivered, size_t(kFrames / 2));
    latency.push_back(theirs.latencyMs / ours.latencyMs);
    sendCpu.push_back(theirs.sendCpu / ours.sendCpu);
    receiveCpu.push_back(theirs.receiveCpu / ours.receiveCpu);
  }
  using vocora::bench::Turns;
  vocora::bench::PrintRatio("capture-to-delivery latency, ffmpeg/ours", latency, Turns::kAlternated, 1.0);
  vocora::bench::PrintRatio("CPU per sent stream, ffmpeg/ours", sendCpu, Turns::kAlternated, 0.9);
  vocora::bench::PrintRatio("CPU per received stream, ffmpeg/ours", receiveCpu, Turns::kAlternated, 0.9);
}

TEST_F(LiveBench, WatcherMemoryAfterTenAndSixtySeconds) {
  std::vector<long> memory;
  RunResult run = Ours(800, 65 * kFps, &memory);
  ASSERT_EQ(memory.size(), 2u);
  ASSERT_GT(memory[0], 0);
  ASSERT_GT(run.delivered, size_t(60 * kFps));
  const double growth = double(memory[1]) / double(memory[0]);
  std::printf("watcher resident memory: %ld KiB after 10 s, %ld KiB after 60 s (x%.3f)  goal within 5 %%: %s\n",
              memory[0], memory[1], growth, growth <= 1.05 && growth >= 0.95 ? "met" : "NOT met");
  EXPECT_GT(growth, 0.0);
}

}  // namespace
