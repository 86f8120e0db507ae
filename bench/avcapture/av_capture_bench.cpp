// The capture graph at work, on file-backed devices paced in real time:
// - ear-back latency inside the graph: for each click of the singer's file, from the microphone callback that
//   delivered it to the loudspeaker callback that starts playing it (goal: at most 3 periods of 10 ms), on our
//   file loudspeaker and on SDL's disk loudspeaker;
// - CPU of the whole graph (microphone, ear-back with reverb, accompaniment, 640x480@25 test camera, x264
//   ultrafast into the take's MP4) as a share of one core (goal: at most 25 %), against ffmpeg encoding the same
//   camera alone in real time (-re, x264 ultrafast zerolatency): ratio = ffmpeg's CPU / ours.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <CantixAVCapture/CantixAVCapture.h>

#include "../bemo/BenchReport.h"
#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "capture/CCaptureGraph.h"
#include "testing/TestHome.h"

namespace {

using avtest::Samples;

double CpuSeconds(int who) {
  rusage u {};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Silence with a click (one period at 0.8 of full scale) every 200 ms.
Samples Clicks(double seconds) {
  Samples s(static_cast<size_t>(seconds * 44100) * 2, 0);
  for (size_t at = 8820; at + 882 < s.size(); at += 17640) {
    for (size_t i = 0; i < 882; ++i)
      s[at + i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 26000);
  }
  return s;
}

struct Graph {
  explicit Graph(const std::string& speaker, bool camera) : dev(vocora::testing::MakeTempDir("bench")) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    avtest::TestDevices::Entries cameras;
    if (camera)
      cameras.push_back({"lavfi:testsrc2=size=640x480:rate=25", "Test picture"});
    dev.Write({{"file:" + dev.Path("voice.raw"), "Singer"}}, {{"file:" + dev.Path("speaker.raw"), "Speaker"}},
              cameras);
    speakerId = speaker.empty() ? "file:" + dev.Path("speaker.raw") : speaker;
    cameraId = camera ? "lavfi:testsrc2=size=640x480:rate=25" : "";
    CreateCantixAVCapture(&capture);
  }
  bool Take(const Samples& voice, double seconds) {
    avtest::WriteRaw(dev.Path("voice.raw"), voice);
    avtest::WriteScrambled(dev.Path("acc.pcm"), avtest::Sine(seconds, 330, 550, 0.2));
    capture->SetEarBack(1);
    capture->SetReverbType(11);
    if (capture->BuildCantixGraph(avtest::W(cameraId).c_str(), avtest::W("file:" + dev.Path("voice.raw")).c_str(),
                                  avtest::W(speakerId).c_str(), 10) != S_OK ||
        capture->Run() != S_OK || capture->InitBkgMusicDecoder(avtest::W(dev.Path("acc.pcm")).c_str(), L"") != 1)
      return false;
    return capture->StartEncoders(avtest::W(cameraId.empty() ? "" : dev.Path("Capture.mp4")).c_str(),
                                  avtest::W(dev.Path("BkgAudio.wav")).c_str(),
                                  avtest::W(dev.Path("Capture.pcm")).c_str()) == S_OK;
  }
  void End() {
    capture->StopEncoders();
    capture->Reset();
  }
  avtest::TestDevices dev;
  std::string speakerId, cameraId;
  ICantixAVCapture* capture = nullptr;
};

TEST(AVCaptureBench, EarBackLatencyOfAClick) {
  for (const char* speaker : {"", "sdl:System audio output device"}) {
    Graph g(speaker, false);
    setenv("SDL_DISKAUDIOFILE", g.dev.Path("sdl-out.raw").c_str(), 1);
    ASSERT_TRUE(g.Take(Clicks(4), 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(4200));
    const CCaptureGraph::Stats stats = static_cast<CCaptureGraph*>(g.capture)->GetStats();
    g.End();
    ASSERT_GE(stats.clickLatencies.size(), 15u);
    std::vector<double> ms;
    for (double s : stats.clickLatencies)
      ms.push_back(s * 1000);
    std::sort(ms.begin(), ms.end());
    double load[3] = {};
    getloadavg(load, 3);
    printf("ear-back latency (%s loudspeaker, 10 ms periods, %zu clicks): min %.1f ms, median %.1f ms, max %.1f ms "
           "= %.2f periods at the median (goal <= 3); ear-back drops %llu  load average %.2f %.2f %.2f\n",
           *speaker ? "SDL disk" : "file", ms.size(), ms.front(), bemobench::Median(ms), ms.back(),
           bemobench::Median(ms) / 10, static_cast<unsigned long long>(stats.earDrops), load[0], load[1], load[2]);
    EXPECT_LE(bemobench::Median(ms), 30.0);
  }
}

// ffmpeg encoding the test camera alone, as a child process in real time; its CPU seconds.
double FfmpegCameraCpu(double seconds, const std::string& out) {
  const double before = CpuSeconds(RUSAGE_CHILDREN);
  avtest::Ffmpeg({"-re", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-t", std::to_string(seconds),
                  "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "2", out});
  return CpuSeconds(RUSAGE_CHILDREN) - before;
}

TEST(AVCaptureBench, CpuOfTheWholeGraphAt640x480) {
  constexpr double kSeconds = 6;
  std::vector<double> ours, ratios;
  for (int round = 0; round < 3; ++round) {
    Graph g("", true);
    const double theirsFirst = round % 2 == 1 ? FfmpegCameraCpu(kSeconds, g.dev.Path("ffmpeg.mp4")) : -1;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    ASSERT_TRUE(g.Take(avtest::Noise(kSeconds, 3, 0.2), kSeconds));
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    g.End();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double theirs = theirsFirst >= 0 ? theirsFirst : FfmpegCameraCpu(kSeconds, g.dev.Path("ffmpeg.mp4"));
    ours.push_back(100 * cpu / wall);
    ratios.push_back(theirs / cpu);
    printf("round %d: whole capture graph %.1f %% of a core (%.2f s CPU in %.2f s), ffmpeg camera encode alone "
           "%.2f s CPU\n",
           round + 1, ours.back(), cpu, wall, theirs);
  }
  double load[3] = {};
  getloadavg(load, 3);
  std::sort(ours.begin(), ours.end());
  printf("capture graph CPU at 640x480@25, x264 ultrafast: median %.1f %% of one core (min %.1f, max %.1f; goal "
         "<= 25)  load average %.2f %.2f %.2f\n",
         bemobench::Median(ours), ours.front(), ours.back(), load[0], load[1], load[2]);
  bemobench::PrintRatio("ffmpeg camera encode CPU / whole capture graph CPU", ratios);
  EXPECT_LE(bemobench::Median(ours), 25.0);
}

}  // namespace
