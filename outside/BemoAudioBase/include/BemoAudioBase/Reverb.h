#pragma once
// BemoReverb: the reverb styles of the voice, ids 10-17. Our own Freeverb-style network (per channel eight
// damped feedback combs in parallel, then four all-passes), whose comb gains are set from each style's decay
// time so that every comb dies away at the same rate, plus a few extras per style. It adds no latency.
//
//   id  style        decay (RT60)  extras
//   10  studio       -             none: the signal passes untouched
//   11  KTV          1.6 s         -
//   12  warm         1.2 s         heavier damping, the reverb low-passed at 6 kHz
//   13  magnetic     0.8 s         small room, +3 dB low shelf at 200 Hz
//   14  ethereal     2.8 s         large room, 40 ms pre-delay, more reverb
//   15  distant      2.2 s         80 ms pre-delay, the direct sound at half level
//   16  3D           1.4 s         ping-pong echo every 120 ms (decaying at the same rate), chorus on the reverb
//   17  phonograph   0.5 s         small room, band-pass 300-3400 Hz, soft clipping, crackle that follows the level
//
// The decay time is the mid-frequency one (the 500 Hz and 1 kHz octave bands, averaged), as rooms are rated:
// higher frequencies die sooner, as in a room. One object belongs to one stream; it is not thread-safe.
#include <cstdint>
#include <memory>

struct BemoReverbPreset {
  int type;
  const char* name;
  float rt60;  // seconds; 0 for the bypass
};

inline constexpr int kBemoReverbNone = 10;
inline constexpr BemoReverbPreset kBemoReverbPresets[] = {
    {10, "studio", 0.0f},   {11, "KTV", 1.6f},      {12, "warm", 1.2f}, {13, "magnetic", 0.8f},
    {14, "ethereal", 2.8f}, {15, "distant", 2.2f},  {16, "3D", 1.4f},   {17, "phonograph", 0.5f},
};

class BemoReverb {
 public:
  // `channels` 1 or 2 (stereo input is reverberated from its mid signal into a wide stereo tail); other counts
  // and an unknown type give the bypass.
  BemoReverb(int type, int rate, int channels);
  ~BemoReverb();
  BemoReverb(const BemoReverb&) = delete;
  BemoReverb& operator=(const BemoReverb&) = delete;

  // Changes the style (the tail so far is dropped). False for an id outside 10-17; the style is kept.
  bool SetType(int type);
  int type() const { return type_; }
  // Interleaved samples in [-1, 1], in place. Type 10 leaves them untouched.
  void Process(float* samples, int frames);
  // Drops the tail.
  void Clear();

 private:
  struct Network;
  int type_;
  int rate_;
  int channels_;
  std::unique_ptr<Network> net_;
};
