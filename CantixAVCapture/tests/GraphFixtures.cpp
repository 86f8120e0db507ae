/*
 * Builds 44100 Hz stereo signals in memory, moves them to and from raw or WAV files, and compares
 * or measures samples. TestDevices works through process-wide environment variables set in its
 * constructor, so it must exist before SDL audio opens; its Write then fills the device list they
 * point to. Positions count samples in FirstDifference but frames of two samples in ToneEnergy.
 */
#include "GraphFixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <CantixCommon/AccompanyScrambler.h>

#include "device/CAudioDevices.h"
#include "file/CWavWriter.h"
#include "testing/RunProgram.h"

namespace avtest {

Samples Sine(double seconds, double left, double right, double amplitude) {
  const size_t frames = static_cast<size_t>(std::llround(seconds * 44100));
  Samples s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100;
    s[2 * i] = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * left * t)));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * right * t)));
  }
  return s;
}

Samples Noise(double seconds, uint32_t seed, double amplitude) {
  const size_t frames = static_cast<size_t>(std::llround(seconds * 44100));
  Samples s(frames * 2);
  // A xorshift generator never leaves zero, so the + 1 lets seed 0 start from 1. The same seed
  // gives the same samples on each run.
  uint32_t x = seed * 2654435761u + 1;
  const int range = static_cast<int>(amplitude * 32767);
  for (auto& v : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The remainder is taken unsigned, then centred on zero: amplitude 0.5 gives range 16383,
    // remainders of 0 to 32766 and samples from -16383 to 16383.
    v = static_cast<int16_t>(static_cast<int>(x % static_cast<uint32_t>(2 * range + 1)) - range);
  }
  return s;
}

Samples LeftToRight(Samples s) {
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    s[i + 1] = s[i];
  return s;
}

bool WriteRaw(const std::string& path, const Samples& s) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
  return static_cast<bool>(out);
}

Samples ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd last byte is dropped: 5 bytes give 2 samples. A file that cannot be opened gives an
  // empty vector.
  Samples s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Scrambling changes the buffer in place, so the samples come by value and the caller's copy keeps
// the plain signal.
bool WriteScrambled(const std::string& path, Samples s) {
  melodex::ScrambleAccompanyBuffer(reinterpret_cast<unsigned char*>(s.data()), s.size() * 2);
  return WriteRaw(path, s);
}

bool WriteWav(const std::string& path, const Samples& s) {
  CWavWriter w;
  return w.Open(path, 44100, 2, 16) && w.Write(s.data(), s.size() * 2) && w.Close();
}

Wav ReadWav(const std::string& path) {
  Wav wav;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Accepts just the layout with the data chunk header at byte 36; a file with another chunk in
  // front of it comes back with ok false.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0)
    return wav;
  memcpy(&wav.declaredBytes, bytes.data() + 40, 4);
  wav.data.resize((bytes.size() - 44) / 2);
  memcpy(wav.data.data(), bytes.data() + 44, wav.data.size() * 2);
  wav.ok = true;
  return wav;
}

int ProbeVideoFrames(const std::string& mp4) {
  std::string out;
  if (vocora::testing::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", mp4},
                                  &out) != 0)
    return -1;
  return atoi(out.c_str());
}

TestDevices::TestDevices(const std::string& dir) : m_dir(dir) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", Path("sdl-out.raw").c_str(), 1);
  setenv("SDL_DISKAUDIOFILEIN", Path("sdl-in.raw").c_str(), 1);
  setenv("VOCORA_AV_DEVICES", Path("devices.json").c_str(), 1);
}

namespace {

std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string EntriesJson(const TestDevices::Entries& entries) {
  std::string s = "[";
  for (size_t i = 0; i < entries.size(); ++i)
    s += (i ? ", " : "") + std::string("{\"id\": ") + Quote(entries[i].first) + ", \"name\": " +
         Quote(entries[i].second) + "}";
  return s + "]";
}

}  // namespace

void TestDevices::Write(const Entries& microphones, const Entries& loudspeakers, const Entries& cameras,
                        bool refresh) {
  const std::string json = "{\"microphones\": " + EntriesJson(microphones) +
                           ", \"loudspeakers\": " + EntriesJson(loudspeakers) + ", \"cameras\": " +
                           EntriesJson(cameras) + "}\n";
  {
    // The inner block closes the stream, which flushes it, before Refresh runs; otherwise the
    // registry could read an incomplete file.
    std::ofstream out(Path("devices.json"), std::ios::trunc);
    out << json;
  }
  if (refresh)
    CAudioDevices::Instance().Refresh();
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // After the deadline the condition is asked once more, so one that became true during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() > end)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

size_t FirstDifference(const Samples& a, size_t aFrom, const Samples& b, size_t bFrom, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Running past either end counts as a difference, so a result equal to count means that every
    // sample asked for was present and equal.
    if (aFrom + i >= a.size() || bFrom + i >= b.size() || a[aFrom + i] != b[bFrom + i])
      return i;
  }
  return count;
}

double ToneEnergy(const Samples& s, size_t fromFrame, size_t frames, int channel, double frequency) {
  const double w = 2 * M_PI * frequency / 44100;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < frames && 2 * (fromFrame + i) + channel < s.size(); ++i) {
    const double x = s[2 * (fromFrame + i) + channel] / 32768.0;
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Over whole periods, N frames of amplitude A give a power of about (A * N / 2)^2, so A = 0.5
  // yields 0.125. The divisor is the requested count: a stream that ends halfway reads about a
  // quarter, and frames must not be 0.
  return 2 * power / (static_cast<double>(frames) * frames);  // a sine of amplitude A gives A^2 / 2
}

}  // namespace avtest
