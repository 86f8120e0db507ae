// The key shift in 10 ms stereo blocks, as the engine shifts the accompaniment: our BemoPitchShift (SoundTouch)
// against rubberband's real-time mode (R2, "faster", and R3, "finer"), in one process on the same signal,
// alternated. Prints the seconds each side takes for one minute of audio, the ratio rubberband/ours (above 1:
// ours is faster) and each side's latency as a stream of whole blocks: the delay of a tone's onset through it,
// plus the lead of silence it needs to never run short.
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <BemoAudioBase/PitchShift.h>

#include "BenchReport.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441;
constexpr double kSemitones = 3;

// Silence for `leadSeconds`, then a six-harmonic tone.
std::vector<float> Signal(double seconds, double leadSeconds) {
  std::vector<float> stereo(size_t(seconds * kRate) * 2, 0.f);
  for (size_t i = size_t(leadSeconds * kRate); i < stereo.size() / 2; ++i) {
    double t = double(i) / kRate, v = 0;
    for (int h = 1; h <= 6; ++h)
      v += std::sin(2 * M_PI * 220 * h * t) / h;
    stereo[2 * i] = stereo[2 * i + 1] = float(0.2 * v);
  }
  return stereo;
}

// The first frame whose level exceeds a tenth of the signal's.
size_t Onset(const std::vector<float>& stereo) {
  for (size_t i = 0; i < stereo.size() / 2; ++i)
    if (std::fabs(stereo[2 * i]) > 0.02f)
      return i;
  return stereo.size() / 2;
}

// Ours: in place, blocks keep their size.
void RunOurs(std::vector<float>& stereo) {
  BemoPitchShift shift(kRate, 2);
  shift.SetSemitones(int(kSemitones));
  for (size_t at = 0; at + kBlock * 2 <= stereo.size(); at += kBlock * 2)
    shift.Process(stereo.data() + at, kBlock);
}

// Rubberband: deinterleave each block, process, retrieve what is ready into the output stream. Its output comes
// short at first and trails the input by a varying amount, so a stream of whole blocks needs a lead of the most
// it ever trailed: returned in `lead` (frames), to be added to its latency.
void RunRubberband(std::vector<float>& stereo, bool finer, size_t* lead) {
  using RB = RubberBand::RubberBandStretcher;
  RB rb(kRate, 2, RB::OptionProcessRealTime | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster), 1.0,
        std::pow(2.0, kSemitones / 12));
  rb.setMaxProcessSize(kBlock);
  std::vector<float> l(kBlock), r(kBlock), ol(8192), orr(8192);
  std::vector<float> out;
  out.reserve(stereo.size());
  *lead = 0;
  for (size_t at = 0; at + kBlock * 2 <= stereo.size(); at += kBlock * 2) {
    for (int i = 0; i < kBlock; ++i)
      l[size_t(i)] = stereo[at + 2 * size_t(i)], r[size_t(i)] = stereo[at + 2 * size_t(i) + 1];
    const float* in[2] = {l.data(), r.data()};
    rb.process(in, kBlock, false);
    int ready = 0;
    while ((ready = rb.available()) > 0) {
      float* o[2] = {ol.data(), orr.data()};
      size_t got = rb.retrieve(o, std::min<size_t>(size_t(ready), ol.size()));
      for (size_t i = 0; i < got; ++i)
        out.push_back(ol[i]), out.push_back(orr[i]);
    }
    size_t fed = at / 2 + kBlock, done = out.size() / 2;
    *lead = std::max(*lead, fed > done ? fed - done : 0);
  }
  out.resize(stereo.size(), 0.f);
  stereo.swap(out);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  const std::vector<float> signal = Signal(60, 0.5);
  const size_t inputOnset = Onset(signal);
  struct Side {
    const char* name;
    int kind;  // 0 ours, 1 rubberband R2, 2 rubberband R3
    std::vector<double> seconds;
    double latency = 0;
  } sides[] = {{"ours (SoundTouch)", 0, {}, 0}, {"rubberband R2 real-time", 1, {}, 0},
               {"rubberband R3 real-time", 2, {}, 0}};
  for (int round = 0; round < 5; ++round) {
    // Ours first in even rounds, last in odd ones.
    for (int k = 0; k < 3; ++k) {
      Side& s = sides[round % 2 ? 2 - k : k];
      if (s.kind == 2 && round >= 2)
        continue;  // R3 is slow: two rounds tell enough
      std::vector<float> work = signal;
      size_t lead = 0;
      auto start = std::chrono::steady_clock::now();
      if (s.kind == 0)
        RunOurs(work);
      else
        RunRubberband(work, s.kind == 2, &lead);
      s.seconds.push_back(Seconds(start));
      s.latency = double(Onset(work)) - double(inputOnset) + double(lead);
    }
  }
  for (const Side& s : sides)
    printf("%-24s %.3f s per minute of stereo (%.0fx real time), latency %.1f ms\n", s.name,
           bemobench::Median(s.seconds), 60 / bemobench::Median(s.seconds), s.latency * 1000.0 / kRate);
  for (int peer = 1; peer <= 2; ++peer) {
    std::vector<double> ratios;
    for (size_t i = 0; i < sides[peer].seconds.size(); ++i)
      ratios.push_back(sides[peer].seconds[i] / sides[0].seconds[i]);
    bemobench::PrintRatio(peer == 1 ? "key shift rubberband R2/ours (goal >= 10)" : "key shift rubberband R3/ours",
                          ratios);
  }
  return 0;
}
