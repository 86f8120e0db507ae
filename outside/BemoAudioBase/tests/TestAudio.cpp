/*
 * Renders test voices by running sox once per note and mixing the results into one float buffer,
 * which is then turned into PCM or measured for pitch and level. Every render in the process goes
 * through the same temporary raw file, overwritten by each note, so a note must be read back
 * before the next is made and two renders must not run at once. Pitch tracks come from the
 * PitchTracker in the library's sources, with 0 for unvoiced frames, which the median leaves out.
 */
#include "TestAudio.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../src/PitchTracker.h"
#include "testing/TestHome.h"

extern char** environ;

namespace bemotest {

// Finds sox through PATH and waits for it to end, so its output file is complete on return. A
// child ended by a signal counts as a failure.
bool RunSox(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"sox", "-V1"};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers reach into the strings of the list above, which must not grow or change from
  // here on.
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Reads native-order 16-bit samples and scales them to -1 up to just under 1. A file that cannot
// be opened gives an empty list.
std::vector<float> ReadRaw16(const std::string& path) {
  std::vector<float> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return out;
  int16_t buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 2, 4096, f)) > 0)
    for (size_t i = 0; i < n; ++i)
      out.push_back(buf[i] / 32768.f);
  fclose(f);
  return out;
}

}  // namespace

std::vector<float> RenderVoice(const std::vector<BemoNote>& notes, double offset, int rate, int totalMs) {
  int end = 0;
  // Takes the latest end over all notes, so they need not be sorted.
  for (const BemoNote& n : notes)
    end = std::max(end, n.nStart + n.nDuration);
  if (totalMs <= 0)
    totalMs = end + 500;
  // 64-bit, because 60000 ms * 44100 already overflows a 32-bit int.
  std::vector<float> voice(size_t(int64_t(totalMs) * rate / 1000), 0.f);
  static const std::string dir = vocora::testing::MakeTempDir("sox");
  const std::string path = dir + "/note.raw";
  for (const BemoNote& n : notes) {
    double seconds = n.nDuration / 1000.0;
    // Equal temperament from A4 = 69: pitch 60 with offset 0 gives about 261.6 Hz, and an offset
    // of 12 doubles it.
    double hz = 440.0 * std::pow(2.0, (n.nPitch + offset - 69) / 12.0);
    std::vector<std::string> args = {"-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e", "signed",
                                     "-t", "raw", path, "synth", std::to_string(seconds), "sawtooth",
                                     std::to_string(hz), "gain", "-10", "lowpass", "3000"};
    // A triangle vibrato of +-30 cents at 5 Hz: up 30 cents in the first 50 ms, then 60 cents each 100 ms.
    args.push_back("bend");
    args.push_back("-f");
    args.push_back("80");
    args.push_back("0,30,0.05");
    // Only bends that end within the note are added: a 0.4 s note gets three (down, up, down), the
    // last ending at 0.35 s.
    for (int k = 0; 0.05 + 0.1 * (k + 1) <= seconds; ++k)
      args.push_back(k % 2 ? "0,60,0.1" : "0,-60,0.1");
    args.insert(args.end(), {"fade", "0.02", std::to_string(seconds), "0.02"});
    if (!RunSox(args))
      return {};
    std::vector<float> note = ReadRaw16(path);
    size_t at = size_t(int64_t(n.nStart) * rate / 1000);
    // Adds rather than overwrites, so overlapping notes mix; whatever runs past the buffer is cut.
    for (size_t i = 0; i < note.size() && at + i < voice.size(); ++i)
      voice[at + i] += note[i];
  }
  return voice;
}

std::vector<int16_t> ToStereo16(const std::vector<float>& mono, float gain) {
  std::vector<int16_t> out(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    // Clamped before the cast: a sample of 1.0 at gain 1 becomes 32768, one more than int16_t
    // holds.
    float v = std::max(-32768.f, std::min(32767.f, std::round(mono[i] * gain * 32768.f)));
    out[2 * i] = out[2 * i + 1] = int16_t(v);
  }
  return out;
}

std::vector<float> TrackMidi(const std::vector<float>& mono, int rate) {
  PitchTracker tracker(rate);
  std::vector<float> track;
  tracker.Push(mono.data(), int(mono.size()), [&](int, float midi) { track.push_back(midi); });
  return track;
}

// Gives 0 when no frame in the range is voiced; a range past the end of the track is cut short.
float MedianVoiced(const std::vector<float>& track, size_t from, size_t to) {
  std::vector<float> v;
  for (size_t i = from; i < to && i < track.size(); ++i)
    if (track[i] > 0)
      v.push_back(track[i]);
  if (v.empty())
    return 0;
  // Only the middle element needs its sorted place. With an even count this is the upper of the
  // two middle values.
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double Rms(const float* samples, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum += double(samples[i]) * samples[i];
  return count ? std::sqrt(sum / double(count)) : 0;
}

}  // namespace bemotest
