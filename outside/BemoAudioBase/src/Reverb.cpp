/*
 * Builds a reverb from delay lines: a bank of parallel combs feeding a chain of allpasses, one
 * such tail for the left channel and a slightly longer one for the right. Choosing a type looks up
 * its style and decay time and builds a fresh network, with line lengths and gains computed for
 * the sample rate. Blocks then run in place, frame by frame: mono input, optional pre-delay,
 * tails, effects on the wet signal, mix with the dry signal, then colouring of the whole output.
 * With no network, blocks pass unchanged.
 */
#include <BemoAudioBase/Reverb.h>

#include <cmath>
#include <complex>
#include <vector>

#include "Biquad.h"
#include "Denormals.h"

namespace {

// Freeverb's tunings at 44.1 kHz; the right channel's lines are `kSpread` samples longer.
constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[4] = {556, 441, 341, 225};
constexpr int kSpread = 23;
// The frequency at which a comb's damping is compensated, so that the mid-band decay is the stated one.
constexpr double kDecayReferenceHz = 707;

struct Style {
  int type;
  double size;      // scales the line lengths
  double damp;      // low-pass in the comb loops, 0..1
  double wet;       // level of the reverb (its energy for a unit impulse)
  double dry;       // level of the direct sound
  double preDelayMs;
  double wetLowPassHz;   // 0: none
  double lowShelfDb;     // at 200 Hz on the output, 0: none
  bool pingPong;         // 16
  bool phonograph;       // 17
};

// The decay time is not in this table: Rt60Of takes it from kBemoReverbPresets by the same type
// number, so a new row needs a preset too.
constexpr Style kStyles[] = {
    {11, 1.0, 0.30, 0.45, 1.0, 0, 0, 0, false, false},   {12, 0.9, 0.50, 0.40, 1.0, 0, 6000, 0, false, false},
    {13, 0.6, 0.40, 0.30, 1.0, 0, 0, 3, false, false},   {14, 1.2, 0.20, 0.60, 0.9, 40, 0, 0, false, false},
    {15, 1.1, 0.40, 0.60, 0.5, 80, 0, 0, false, false},  {16, 1.0, 0.30, 0.40, 1.0, 0, 0, 0, true, false},
    {17, 0.5, 0.50, 0.25, 1.0, 0, 0, 0, false, true},
};

const Style* FindStyle(int type) {
  for (const Style& s : kStyles)
    if (s.type == type)
      return &s;
  return nullptr;
}

float Rt60Of(int type) {
  for (const BemoReverbPreset& p : kBemoReverbPresets)
    if (p.type == type)
      return p.rt60;
  return 0;
}

// A ring buffer in which `at` is both the oldest sample and the next slot to write, so Read
// followed by Write delays by exactly the buffer's size. The size is at least 1, which keeps `at`
// a valid index.
struct Delay {
  std::vector<float> buf;
  size_t at = 0;
  explicit Delay(size_t n = 1) : buf(std::max<size_t>(n, 1), 0.f) {}
  float Read() const { return buf[at]; }
  void Write(float v) {
    buf[at] = v;
    if (++at == buf.size())
      at = 0;
  }
  // `back` samples before the next write, linearly interpolated.
  float Tap(double back) const {
    // With 882 samples, `at` 100 and `back` 309.5, pos is -209.5, wraps to 672.5 and gives the
    // mean of samples 672 and 673.
    double pos = double(at) - back;
    while (pos < 0)
      pos += double(buf.size());
    size_t i = size_t(pos);
    double frac = pos - double(i);
    size_t j = i + 1 == buf.size() ? 0 : i + 1;
    return float(buf[i] * (1 - frac) + buf[j] * frac);
  }
  void Clear() { std::fill(buf.begin(), buf.end(), 0.f); }
};

struct Comb {
  Delay line;
  float feedback = 0;
  float damp = 0;
  float filtered = 0;
  float Step(float x) {
    float y = line.Read();
    // One-pole low-pass inside the loop: highs lose more on each round than lows and die away
    // sooner. Its gain at 0 Hz is 1.
    filtered = y * (1 - damp) + filtered * damp;
    line.Write(x + filtered * feedback);
    return y;
  }
};

struct Allpass {
  Delay line;
  float Step(float x) {
    float held = line.Read();
    line.Write(x + held * 0.5f);
    return held - x;
  }
};

// The combs run side by side on the same input and make the decay; the allpasses follow one after
// another and thicken the echoes. An empty tail, as the right one is in mono, returns 0.
struct Tail {
  std::vector<Comb> combs;
  std::vector<Allpass> allpasses;
  float norm = 1;
  float Step(float x) {
    float out = 0;
    for (Comb& c : combs)
      out += c.Step(x);
    for (Allpass& a : allpasses)
      out = a.Step(out);
    return out * norm;
  }
  void Clear() {
    for (Comb& c : combs)
      c.line.Clear(), c.filtered = 0;
    for (Allpass& a : allpasses)
      a.line.Clear();
  }
};

Tail MakeTail(const Style& s, double rt60, int rate, int spread) {
  const double scale = s.size * rate / 44100.0;
  const double w = 2 * M_PI * kDecayReferenceHz / rate;
  // Gain of the comb's low-pass at the reference frequency: about 0.997 for a damp of 0.3 at 44.1
  // kHz.
  const double dampGain = std::abs((1 - s.damp) / (1.0 - s.damp * std::polar(1.0, -w)));
  Tail t;
  double energy = 0;
  for (int tuning : kCombTuning) {
    size_t n = size_t(std::lround((tuning + spread) * scale));
    Comb c{Delay(n)};
    // The gain per round that loses 60 dB in rt60 seconds: 1116 samples at 44.1 kHz and 1 s give
    // about 0.84. Longer lines get a smaller gain, so the combs decay together.
    double loop = std::pow(10.0, -3.0 * double(n) / (rate * rt60));
    // Dividing by dampGain makes up for the low-pass at the reference frequency. The cap keeps the
    // loop below 1 at 0 Hz, where the low-pass takes nothing away and the comb would otherwise
    // grow without end.
    c.feedback = float(std::min(0.9995, loop / dampGain));
    c.damp = float(s.damp);
    // Energy of one comb's impulse response, the geometric series of loop squared; the norm below
    // uses the sum to give tails of different lengths a like level.
    energy += 1 / (1 - loop * loop);
    t.combs.push_back(std::move(c));
  }
  for (int tuning : kAllpassTuning)
    t.allpasses.push_back(Allpass{Delay(size_t(std::lround((tuning + spread) * scale)))});
  t.norm = float(1 / std::sqrt(energy));
  return t;
}

}  // namespace

struct BemoReverb::Network {
  // Points into the static kStyles table, so it stays valid for the network's whole life.
  const Style* style;
  int rate;
  int channels;
  Tail left, right;
  Delay preDelay;
  bool hasPreDelay = false;
  Biquad wetLowPass;
  Biquad lowShelf;
  Biquad bandHigh, bandLow;
  // 16
  Delay echoLeft, echoRight;
  float echoFeedback = 0;
  Delay chorusLeft, chorusRight;
  double chorusPhase = 0;
  // 17
  float envelope = 0;
  float envelopeRelease = 0;
  uint32_t noise = 0x2545F491u;
  int clickLeft = 0;
  float click = 0;

  Network(const Style& s, double rt60, int r, int ch) : style(&s), rate(r), channels(ch) {
    left = MakeTail(s, rt60, r, 0);
    if (ch == 2)
      right = MakeTail(s, rt60, r, kSpread);
    size_t pre = size_t(std::lround(s.preDelayMs * r / 1000));
    // A Delay has at least one sample even for length 0, so Run needs this flag to leave the input
    // undelayed.
    hasPreDelay = pre > 0;
    preDelay = Delay(pre);
    // Set up for two channels even in mono, because Run steps wl and wr through it in both cases.
    if (s.wetLowPassHz > 0)
      wetLowPass.Set(Biquad::kLowPass, r, s.wetLowPassHz, M_SQRT1_2, 0, 2);
    if (s.lowShelfDb != 0)
      lowShelf.Set(Biquad::kLowShelf, r, 200, M_SQRT1_2, s.lowShelfDb, ch);
    if (s.pingPong) {
      size_t n = size_t(std::lround(0.120 * r));
      echoLeft = Delay(n);
      echoRight = Delay(n);
      // The loss of one 120 ms hop at the tail's own decay rate, so echoes and tail fade together.
      echoFeedback = float(std::pow(10.0, -3.0 * 0.120 / rt60));
      chorusLeft = Delay(size_t(0.02 * r));
      chorusRight = Delay(size_t(0.02 * r));
    }
    if (s.phonograph) {
      bandHigh.Set(Biquad::kHighPass, r, 300, M_SQRT1_2, 0, ch);
      bandLow.Set(Biquad::kLowPass, r, 3400, M_SQRT1_2, 0, ch);
      envelopeRelease = float(std::exp(-1.0 / (0.02 * r)));
    }
  }

  float Random() {  // xorshift32, in [-1, 1)
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return float(noise) / 2147483648.0f - 1.0f;
  }

  void Run(float* samples, int frames) {
    const Style& s = *style;
    const float wet = float(s.wet), dry = float(s.dry);
    const double chorusStep = 2 * M_PI * 0.6 / rate;
    for (int i = 0; i < frames; ++i) {
      float* f = samples + size_t(i) * channels;
      float in = channels == 2 ? (f[0] + f[1]) * 0.5f : f[0];
      float revIn = in;
      if (hasPreDelay) {
        revIn = preDelay.Read();
        preDelay.Write(in);
      }
      float wl = left.Step(revIn);
      float wr = channels == 2 ? right.Step(revIn) : wl;
      if (s.wetLowPassHz > 0) {
        wl = wetLowPass.Step(wl, 0);
        wr = wetLowPass.Step(wr, 1);
      }
      if (s.pingPong) {
        chorusLeft.Write(wl);
        chorusRight.Write(wr);
        chorusPhase += chorusStep;
        if (chorusPhase > 2 * M_PI)
          chorusPhase -= 2 * M_PI;
        // The taps swing between 4 and 10 ms behind the write position, well inside the 20 ms
        // lines; sine and cosine keep the two sides a quarter turn apart.
        double base = 0.007 * rate, depth = 0.003 * rate;
        wl = 0.5f * wl + 0.5f * chorusLeft.Tap(base + depth * std::sin(chorusPhase));
        wr = 0.5f * wr + 0.5f * chorusRight.Tap(base + depth * std::cos(chorusPhase));
        float el = echoLeft.Read(), er = echoRight.Read();
        // The input enters on the left only and the lines feed each other: left at 120 ms, right
        // at 240, left again at 360. Both are read before either is written.
        echoLeft.Write(in + echoFeedback * er);
        echoRight.Write(echoFeedback * el);
        wl += 0.35f * el;
        wr += 0.35f * er;
      }
      if (channels == 2) {
        f[0] = dry * f[0] + wet * wl;
        f[1] = dry * f[1] + wet * wr;
      } else {
        // In mono the ping-pong sides differ, so both are averaged; otherwise the right echoes
        // would be lost.
        f[0] = dry * f[0] + wet * (s.pingPong ? 0.5f * (wl + wr) : wl);
      }
      for (int c = 0; c < channels; ++c) {
        if (s.lowShelfDb != 0)
          f[c] = lowShelf.Step(f[c], c);
        if (s.phonograph)
          f[c] = bandLow.Step(bandHigh.Step(f[c], c), c);
      }
      if (s.phonograph)
        Age(f);
    }
  }

  // Soft clipping, and crackle at a level that follows the signal's, so that a silent voice stays silent.
  void Age(float* f) {
    // Scales the curve so that 1.0 maps to 1.0; quiet input is raised, 0.1 to about 0.16.
    static const float norm = 1 / std::tanh(1.5f);
    float peak = 0;
    for (int c = 0; c < channels; ++c)
      peak = std::max(peak, std::fabs(f[c]));
    envelope = std::max(peak, envelope * envelopeRelease);
    // Random spans a width of 2, so the chance is 6 / rate per frame, about six clicks a second. A
    // click lasts four frames, each 0.6 of the one before.
    if (clickLeft == 0 && Random() > 1 - 2 * 6.0f / rate) {
      clickLeft = 4;
      click = envelope * 0.25f * (Random() > 0 ? 1 : -1);
    }
    float add = 0;
    if (clickLeft > 0) {
      add = click;
      click *= 0.6f;
      --clickLeft;
    }
    for (int c = 0; c < channels; ++c)
      f[c] = std::tanh(1.5f * (f[c] + add)) * norm;
  }

  // Empties what could still sound. The chorus phase and the noise state run on, since neither is
  // heard without a signal.
  void Clear() {
    left.Clear();
    right.Clear();
    preDelay.Clear();
    wetLowPass.Clear();
    lowShelf.Clear();
    bandHigh.Clear();
    bandLow.Clear();
    echoLeft.Clear();
    echoRight.Clear();
    chorusLeft.Clear();
    chorusRight.Clear();
    envelope = 0;
    clickLeft = 0;
  }
};

BemoReverb::BemoReverb(int type, int rate, int channels)
    : type_(kBemoReverbNone), rate_(rate), channels_(channels) {
  SetType(type);
}

BemoReverb::~BemoReverb() = default;

bool BemoReverb::SetType(int type) {
  if (type == kBemoReverbNone) {
    type_ = type;
    net_.reset();
    return true;
  }
  const Style* style = FindStyle(type);
  // An unknown type leaves the running network and type_ as they were; in the constructor that
  // means bypass.
  if (!style)
    return false;
  type_ = type;
  // The type is still recorded and reported as accepted, but Process has nothing to run.
  if (channels_ < 1 || channels_ > 2 || rate_ < 8000 || rate_ > 192000) {
    net_.reset();
    return true;
  }
  // A new network starts silent, so setting even the same type again cuts off a ringing tail.
  net_ = std::make_unique<Network>(*style, Rt60Of(type), rate_, channels_);
  return true;
}

void BemoReverb::Process(float* samples, int frames) {
  if (!net_ || frames <= 0)
    return;
  FlushDenormals flush;
  net_->Run(samples, frames);
}

void BemoReverb::Clear() {
  if (net_)
    net_->Clear();
}
