// The scorer's pitch tracking (aubio yinfft, as CScores runs it) against our YIN on libavutil's FFT, in one
// process on the same frames: six-harmonic tones at 110-880 Hz with a +-30 cent vibrato and 20 dB of noise,
// windows of 2048 samples every 441. Prints the microseconds per hop, the mean cents error and the gross errors
// of each, and the ratio YIN/aubio of time (above 1: the scorer's is faster). Then the CPU a whole 4-minute take
// costs CScores (goal: at most 1 % of one core).
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <BemoAudioBase/Scores.h>

#include "BenchReport.h"
#include "FftYin.h"
#include "src/PitchTracker.h"

namespace {

constexpr int kRate = 44100;
constexpr int kWindow = 2048;
constexpr int kHop = 441;
constexpr int kNoteMs = 500;

struct Take {
  std::vector<float> mono;
  std::vector<float> truth;  // MIDI per sample
  std::vector<BemoNote> notes;
};

Take MakeTake(double seconds, uint32_t seed) {
  Take t;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pitch(45, 81);  // 110-880 Hz
  std::normal_distribution<float> noise(0.f, 1.f);
  size_t n = size_t(seconds * kRate);
  t.mono.resize(n);
  t.truth.resize(n);
  double phase = 0;
  int note = 60;
  for (size_t i = 0; i < n; ++i) {
    if (i % (size_t(kNoteMs) * kRate / 1000) == 0) {
      note = pitch(rng);
      t.notes.push_back(BemoNote{int(i * 1000 / kRate), kNoteMs, note});
    }
    double midi = note + 0.3 * std::sin(2 * M_PI * 5.5 * double(i) / kRate);
    phase += 2 * M_PI * 440 * std::pow(2.0, (midi - 69) / 12) / kRate;
    double v = 0;
    for (int h = 1; h <= 6; ++h)
      v += std::sin(h * phase) / h;
    t.mono[i] = float(0.2 * v);
    t.truth[i] = float(midi);
  }
  // 20 dB below the signal.
  double power = 0;
  for (float s : t.mono)
    power += double(s) * s;
  float sigma = float(std::sqrt(power / double(n)) * 0.1);
  for (float& s : t.mono)
    s += sigma * noise(rng);
  return t;
}

struct Quality {
  double meanCents = 0;
  int gross = 0;
  int frames = 0;
  int voiced = 0;
};

// Frames whose window holds one note only; a frame is judged at its window's centre.
Quality Judge(const Take& t, const std::vector<float>& estimates) {
  Quality q;
  double sum = 0;
  const size_t noteSamples = size_t(kNoteMs) * kRate / 1000;
  for (size_t k = 0; k < estimates.size(); ++k) {
    size_t end = (k + 1) * kHop;
    if (end < size_t(kWindow))
      continue;
    size_t start = end - kWindow;
    if (start / noteSamples != (end - 1) / noteSamples)
      continue;
    ++q.frames;
    if (estimates[k] <= 0)
      continue;
    ++q.voiced;
    double cents = std::fabs(estimates[k] - t.truth[end - kWindow / 2]) * 100;
    if (cents > 100)
      ++q.gross;
    else
      sum += cents;
  }
  q.meanCents = q.voiced - q.gross > 0 ? sum / (q.voiced - q.gross) : 0;
  return q;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<float> RunAubio(const Take& t, double* seconds) {
  std::vector<float> out;
  out.reserve(t.mono.size() / kHop);
  double start = Now();
  PitchTracker tracker(kRate);
  tracker.Push(t.mono.data(), int(t.mono.size()), [&](int, float midi) { out.push_back(midi); });
  *seconds = Now() - start;
  return out;
}

std::vector<float> RunYin(const Take& t, double* seconds) {
  std::vector<float> out;
  out.reserve(t.mono.size() / kHop);
  double start = Now();
  FftYin yin(kRate, kWindow);
  // The same sliding window aubio keeps: the newest kWindow samples, zeros before the start.
  std::vector<float> window(kWindow, 0.f);
  for (size_t at = 0; at + kHop <= t.mono.size(); at += kHop) {
    memmove(window.data(), window.data() + kHop, sizeof(float) * (kWindow - kHop));
    memcpy(window.data() + kWindow - kHop, t.mono.data() + at, sizeof(float) * kHop);
    out.push_back(yin.Estimate(window.data()));
  }
  *seconds = Now() - start;
  return out;
}

}  // namespace

int main() {
  const Take take = MakeTake(30, 1);
  const double hops = double(take.mono.size() / kHop);
  std::vector<double> ratios, aubioUs, yinUs;
  Quality qa, qy;
  for (int round = 0; round < 7; ++round) {
    double sa = 0, sy = 0;
    std::vector<float> a, y;
    if (round % 2 == 0) {
      a = RunAubio(take, &sa);
      y = RunYin(take, &sy);
    } else {
      y = RunYin(take, &sy);
      a = RunAubio(take, &sa);
    }
    qa = Judge(take, a);
    qy = Judge(take, y);
    aubioUs.push_back(sa * 1e6 / hops);
    yinUs.push_back(sy * 1e6 / hops);
    ratios.push_back(sy / sa);
  }
  printf("pitch tracking, %d frames of 2048 every 441 samples, median of %zu rounds:\n", int(hops), ratios.size());
  printf("  aubio yinfft (the scorer's) %7.1f us per hop, mean error %5.1f cents, %d gross errors, %d of %d voiced\n",
         bemobench::Median(aubioUs), qa.meanCents, qa.gross, qa.voiced, qa.frames);
  printf("  our YIN on av_tx            %7.1f us per hop, mean error %5.1f cents, %d gross errors, %d of %d voiced\n",
         bemobench::Median(yinUs), qy.meanCents, qy.gross, qy.voiced, qy.frames);
  bemobench::PrintRatio("pitch tracking YIN/aubio", ratios);

  // A 4-minute take through CScores in 10 ms stereo blocks, as the score window feeds it.
  const Take song = MakeTake(240, 2);
  char dir[] = "/tmp/bench_bemo_score.XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  const std::string notePath = std::string(dir) + "/song.note";
  if (!WriteNoteFile(notePath, song.notes))
    return 1;
  std::vector<int16_t> pcm(song.mono.size() * 2);
  for (size_t i = 0; i < song.mono.size(); ++i)
    pcm[2 * i] = pcm[2 * i + 1] = int16_t(std::lround(std::fmax(-1.f, std::fmin(1.f, song.mono[i])) * 32767));
  std::vector<double> shares;
  int total = 0;
  for (int round = 0; round < 3; ++round) {
    CScores scores;
    if (scores.Init(notePath.c_str(), {}) != 0)
      return 1;
    scores.SetChannels(2);
    scores.SetSamplerate(kRate);
    const char* bytes = reinterpret_cast<const char*>(pcm.data());
    double cpu = ThreadCpu();
    for (size_t at = 0; at + 1764 <= pcm.size() * 2; at += 1764) {
      scores.Process(bytes + at, 1764, int(int64_t(at + 1764) * 1000 / 176400));
      scores.GetLastScore();
    }
    shares.push_back((ThreadCpu() - cpu) / 240 * 100);
    total = scores.GetTotalScore();
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("scoring a 4-minute take: %.2f %% of one core (min of 3 rounds; goal <= 1 %%), total score %d  "
         "load average %.2f %.2f %.2f\n",
         *std::min_element(shares.begin(), shares.end()), total, load[0], load[1], load[2]);
  unlink(notePath.c_str());
  rmdir(dir);
  return 0;
}
