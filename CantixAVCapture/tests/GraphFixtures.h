#pragma once
// Fixtures of the device, capture and preview tests: signals made in memory and written as the engine's files
// (raw PCM, scrambled accompaniments, WAV), the fake-device file and SDL's disk driver pointed into a test folder,
// and waiting for what engine threads do.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace avtest {

using Samples = std::vector<int16_t>;  // interleaved stereo

// A sine on each channel (a different frequency per channel), peak `amplitude` of full scale.
Samples Sine(double seconds, double left, double right, double amplitude);
// Pseudo-random samples (every frame differs from its neighbours), peak `amplitude`.
Samples Noise(double seconds, uint32_t seed, double amplitude);
// Each left sample copied into the right channel.
Samples LeftToRight(Samples s);

bool WriteRaw(const std::string& path, const Samples& s);
Samples ReadRaw(const std::string& path);
// As the song road stores a decoded accompaniment: raw and scrambled.
bool WriteScrambled(const std::string& path, Samples s);
bool WriteWav(const std::string& path, const Samples& s);
struct Wav {
  bool ok = false;
  uint32_t declaredBytes = 0;  // the header's data size
  Samples data;                // what follows the 44-byte header
};
Wav ReadWav(const std::string& path);

// Video frames of an MP4 as ffprobe counts them; -1 when it cannot read the file.
int ProbeVideoFrames(const std::string& mp4);

// The folder's fake-device file and SDL's disk driver ("System audio capture device" reads sdl-in.raw,
// "System audio output device" writes sdl-out.raw there), set in the environment before the engine starts.
class TestDevices {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;  // (id, name)
  explicit TestDevices(const std::string& dir);
  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // Writes the file (in one write, then closed) and has the registry read it.
  void Write(const Entries& microphones, const Entries& loudspeakers, const Entries& cameras, bool refresh = true);

 private:
  std::string m_dir;
};

// Polls every 10 ms until `done` or the time-out (seconds); the last result.
bool WaitUntil(const std::function<bool()>& done, double seconds);

// The first index where two streams differ (the shorter's size when one is a prefix of the other).
size_t FirstDifference(const Samples& a, size_t aFrom, const Samples& b, size_t bFrom, size_t count);
// Mean square (full-scale units) of the samples [from, from + count) of one channel at a frequency (Goertzel).
double ToneEnergy(const Samples& s, size_t fromFrame, size_t frames, int channel, double frequency);

}  // namespace avtest
