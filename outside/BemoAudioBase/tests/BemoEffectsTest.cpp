// The effect stages and the chain: bypasses, the key shift measured with aubio, the reverb styles' decay times
// measured from an impulse, noise clean, the mix, and the settings changed while blocks run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include <BemoAudioBase/EffectProcess.h>
#include <BemoAudioBase/Mix.h>
#include <BemoAudioBase/NoiseClean.h>
#include <BemoAudioBase/PitchShift.h>
#include <BemoAudioBase/Reverb.h>

#include "../src/Biquad.h"
#include "TestAudio.h"

namespace {

// Six harmonics of `hz`, mono, `seconds` long, peak about 0.5.
std::vector<float> Tone(double hz, double seconds, int rate) {
  std::vector<float> out(size_t(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i) {
    double t = double(i) / rate, v = 0;
    for (int h = 1; h <= 6; ++h)
      v += std::sin(2 * M_PI * hz * h * t) / h;
    out[i] = float(0.2 * v);
  }
  return out;
}

std::vector<int16_t> RandomPcm(size_t samples) {
  std::mt19937 rng(7);
  std::vector<int16_t> pcm(samples);
  for (int16_t& s : pcm)
    s = int16_t(int(rng() % 65536) - 32768);
  return pcm;
}

// Runs stereo 16-bit PCM through the chain in 10 ms blocks.
void RunBlocks(BemoEffectProcess& fx, std::vector<int16_t>& pcm, int rate) {
  const size_t block = size_t(rate / 100) * 2;
  for (size_t at = 0; at + block <= pcm.size(); at += block)
    fx.Process(pcm.data() + at, int(block * 2));
}

std::vector<float> LeftOf(const std::vector<int16_t>& pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = pcm[2 * i] / 32768.f;
  return out;
}

TEST(BemoEffectsTest, EverythingOffTouchesNothing) {
  const std::vector<int16_t> original = RandomPcm(4410 * 2);
  BemoEffectProcess fx;
  ASSERT_TRUE(fx.Init(44100, 2));
  std::vector<int16_t> pcm = original;
  RunBlocks(fx, pcm, 44100);
  EXPECT_EQ(pcm, original);
  // Each stage on changes the samples; off again, they pass bit for bit.
  struct Stage {
    const char* name;
    std::function<void(bool)> set;
  } stages[] = {
      {"reverb", [&](bool on) { fx.SetReverbType(on ? 11 : 10); }},
      {"key shift", [&](bool on) { fx.SetKeyShift(on ? 3 : 0); }},
      {"voice change", [&](bool on) { fx.SetVoiceChangeType(on ? 4 : 0); }},
      {"noise clean", [&](bool on) { fx.SetNoiseClean(on); }},
  };
  for (Stage& s : stages) {
    s.set(true);
    pcm = original;
    RunBlocks(fx, pcm, 44100);
    EXPECT_NE(pcm, original) << s.name;
    s.set(false);
    pcm = original;
    RunBlocks(fx, pcm, 44100);
    EXPECT_EQ(pcm, original) << s.name;
  }
}

TEST(BemoEffectsTest, SmallBlocksAndBadSettingsAreLeftAlone) {
  BemoEffectProcess fx;
  ASSERT_TRUE(fx.Init(44100, 2));
  fx.SetNoiseClean(true);
  ASSERT_TRUE(fx.SetReverbType(14));
  ASSERT_TRUE(fx.SetKeyShift(-4));
  ASSERT_TRUE(fx.SetVoiceChangeType(6));
  const std::vector<int16_t> original = RandomPcm(128);
  for (int bytes : {1, 4, 254, 255}) {
    std::vector<int16_t> pcm = original;
    EXPECT_EQ(fx.Process(pcm.data(), bytes), 0) << bytes;
    EXPECT_EQ(pcm, original) << bytes;
  }
  std::vector<int16_t> pcm = original;
  EXPECT_EQ(fx.Process(pcm.data(), 256), 256);
  // Values out of range are refused and the setting kept.
  EXPECT_FALSE(fx.SetReverbType(9));
  EXPECT_FALSE(fx.SetReverbType(18));
  EXPECT_FALSE(fx.SetKeyShift(13));
  EXPECT_FALSE(fx.SetKeyShift(-13));
  EXPECT_FALSE(fx.SetVoiceChangeType(3));
  EXPECT_GT(fx.LatencyFrames(), 441);  // noise clean and the shifter still on
  // Rates and channel counts the chain cannot run leave blocks alone.
  for (auto [rate, channels] : {std::pair{0, 2}, {7999, 2}, {192001, 2}, {44100, 0}, {44100, 3}}) {
    BemoEffectProcess bad;
    bad.SetReverbType(11);
    EXPECT_FALSE(bad.Init(rate, channels)) << rate << " " << channels;
    pcm = original;
    EXPECT_EQ(bad.Process(pcm.data(), 256), 0);
    EXPECT_EQ(pcm, original);
  }
}

TEST(BemoEffectsTest, KeyShiftAndVoiceChangesHitTheirPitch) {
  struct Case {
    int key;
    int voice;
    int rate;
    bool noiseClean;
    int semitones;
  } cases[] = {
      {-12, 0, 44100, false, -12}, {-5, 0, 44100, false, -5}, {-3, 0, 44100, false, -3}, {3, 0, 44100, false, 3},
      {7, 0, 44100, false, 7},     {12, 0, 44100, false, 12}, {0, 4, 44100, false, 5},   {0, 5, 44100, false, -5},
      {0, 6, 44100, false, 9},     {-2, 4, 44100, false, 3},  {2, 0, 44800, true, 2},    {0, 0, 44800, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " voice " << c.voice << " rate " << c.rate);
    std::vector<int16_t> pcm = bemotest::ToStereo16(Tone(220, 3, c.rate));
    BemoEffectProcess fx;
    ASSERT_TRUE(fx.Init(c.rate, 2));
    fx.SetNoiseClean(c.noiseClean);
    ASSERT_TRUE(fx.SetKeyShift(c.key));
    ASSERT_TRUE(fx.SetVoiceChangeType(c.voice));
    fx.SetReverbType(c.rate == 44800 ? 11 : 10);
    RunBlocks(fx, pcm, c.rate);
    std::vector<float> out = LeftOf(pcm);
    std::vector<float> track = bemotest::TrackMidi(out, c.rate);
    size_t skip = size_t(fx.LatencyFrames() / (c.rate / 100)) + 30;
    float midi = bemotest::MedianVoiced(track, skip, track.size() - 20);
    EXPECT_NEAR(midi, 57 + c.semitones, 0.10);  // within 10 cents
  }
}

TEST(BemoEffectsTest, ShiftedStreamHasNoGaps) {
  for (int semitones : {-12, 4, 12}) {
    BemoPitchShift shift(44100, 2);
    ASSERT_TRUE(shift.SetSemitones(semitones));
    std::vector<float> mono = Tone(330, 4, 44100);
    std::vector<float> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i)
      stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    for (size_t at = 0; at + 882 <= stereo.size(); at += 882)
      shift.Process(stereo.data() + at, 441);
    // Past the lead of silence every 10 ms carries the tone.
    size_t from = size_t(shift.LatencyFrames()) * 2 + 882 * 2;
    int quiet = 0;
    for (size_t at = from; at + 882 <= stereo.size(); at += 882)
      quiet += bemotest::Rms(stereo.data() + at, 882) < 0.5 * bemotest::Rms(mono.data(), mono.size());
    EXPECT_EQ(quiet, 0) << semitones;
    EXPECT_LT(shift.LatencyFrames(), 44100 * 150 / 1000) << semitones;  // heard within 150 ms
  }
}

// The mid-frequency decay time of an impulse response, the way rooms are rated: the response band-passed to
// the 500 Hz and 1 kHz octaves, a Schroeder backward integral from just after the direct sound, the slope from
// -5 to -25 dB extrapolated to 60 dB, averaged over the two bands.
double MidBandRt60(const std::vector<float>& ir, int rate) {
  double sum = 0;
  for (double centre : {500.0, 1000.0}) {
    Biquad a(Biquad::kBandPass, rate, centre, M_SQRT2, 0, 1), b(Biquad::kBandPass, rate, centre, M_SQRT2, 0, 1);
    std::vector<double> energy(ir.size());
    for (size_t i = 0; i < ir.size(); ++i) {
      double y = b.Step(a.Step(ir[i], 0), 0);
      energy[i] = y * y;
    }
    size_t start = size_t(0.005 * rate);
    std::vector<double> level(ir.size(), 0);
    double tail = 0;
    for (size_t i = ir.size(); i-- > start;) {
      tail += energy[i];
      level[i] = tail;
    }
    double total = level[start];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = start; i < ir.size(); ++i) {
      double db = 10 * std::log10(level[i] / total + 1e-300);
      if (db > -5)
        continue;
      if (db < -25)
        break;
      double x = double(i) / rate;
      sx += x, sy += db, sxx += x * x, sxy += x * db, ++n;
    }
    double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    sum += -60 / slope;
  }
  return sum / 2;
}

TEST(BemoEffectsTest, ReverbDecayTimesMatchTheirStyles) {
  for (int rate : {44100, 48000}) {
    for (const BemoReverbPreset& p : kBemoReverbPresets) {
      if (p.type == kBemoReverbNone)
        continue;
      SCOPED_TRACE(::testing::Message() << p.name << " at " << rate);
      BemoReverb reverb(p.type, rate, 2);
      ASSERT_EQ(reverb.type(), p.type);
      size_t frames = size_t((3 * p.rt60 + 0.5) * rate);
      std::vector<float> stereo(frames * 2, 0.f);
      stereo[0] = stereo[1] = 0.1f;  // small: the phonograph's soft clipping stays linear
      for (size_t at = 0; at < frames; at += 441)
        reverb.Process(stereo.data() + at * 2, int(std::min<size_t>(441, frames - at)));
      std::vector<float> left(frames), right(frames);
      for (size_t i = 0; i < frames; ++i)
        left[i] = stereo[2 * i], right[i] = stereo[2 * i + 1];
      EXPECT_NEAR(MidBandRt60(left, rate), p.rt60, 0.1 * p.rt60);
      EXPECT_NEAR(MidBandRt60(right, rate), p.rt60, 0.1 * p.rt60);
    }
  }
  // The bypass style does nothing to any block.
  BemoReverb none(kBemoReverbNone, 44100, 2);
  std::vector<float> block = {0.5f, -0.25f, 0.125f, 1.0f};
  none.Process(block.data(), 2);
  EXPECT_EQ(block, (std::vector<float>{0.5f, -0.25f, 0.125f, 1.0f}));
  EXPECT_FALSE(none.SetType(18));
}

TEST(BemoEffectsTest, NoiseCleanRemovesNoiseAndHumButKeepsTheVoice) {
  const int rate = 44100;
  std::mt19937 rng(3);
  std::normal_distribution<float> gauss(0.f, 1.f);
  std::vector<BemoNote> notes = {{200, 600, 64}, {900, 500, 67}, {1500, 700, 60}, {2300, 600, 62}};
  std::vector<float> voice = bemotest::RenderVoice(notes, 0, rate, 3000);
  ASSERT_FALSE(voice.empty());
  struct Case {
    const char* name;
    std::function<float(size_t)> signal;
    double mostDb;  // level of the last second after cleaning, relative to before
  } cases[] = {
      {"white noise", [&](size_t) { return 0.03f * gauss(rng); }, -6},
      {"50 Hz hum", [&](size_t i) { return 0.1f * float(std::sin(2 * M_PI * 50 * double(i) / rate)); }, -6},
  };
  for (const Case& c : cases) {
    BemoNoiseClean clean(rate, 1);
    ASSERT_TRUE(clean.ok());
    std::vector<float> in(size_t(3 * rate));
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = c.signal(i);
    std::vector<float> out = in;
    for (size_t at = 0; at + 441 <= out.size(); at += 441)
      clean.Process(out.data() + at, 441);
    double before = bemotest::Rms(in.data() + 2 * rate, size_t(rate));
    double after = bemotest::Rms(out.data() + 2 * rate, size_t(rate));
    EXPECT_LT(20 * std::log10(after / before), c.mostDb) << c.name;
  }
  // A voice over light noise keeps its level while it sings.
  BemoNoiseClean clean(rate, 1);
  std::vector<float> out(voice.size());
  for (size_t i = 0; i < voice.size(); ++i)
    out[i] = voice[i] + 0.002f * gauss(rng);
  for (size_t at = 0; at + 441 <= out.size(); at += 441)
    clean.Process(out.data() + at, 441);
  const size_t lag = size_t(clean.LatencyFrames());
  double in = bemotest::Rms(voice.data() + rate * 15 / 10, size_t(rate) * 7 / 10);
  double cleaned = bemotest::Rms(out.data() + rate * 15 / 10 + lag, size_t(rate) * 7 / 10);
  EXPECT_NEAR(20 * std::log10(cleaned / in), 0, 3);
}

TEST(BemoEffectsTest, MixSumsAndLimitsSoftly) {
  std::vector<int16_t> voice = {1000, -2000, 30000, -30000, 16000, 0};
  std::vector<int16_t> music = {500, 500, 30000, -30000, 0, 12};
  std::vector<int16_t> out(voice.size());
  BemoMix(out.data(), voice.data(), music.data(), int(voice.size()), 1.0f, 1.0f);
  EXPECT_EQ(out[0], 1500);
  EXPECT_EQ(out[1], -1500);
  EXPECT_GT(out[2], 29491);  // above the knee, short of full scale, never wrapped
  EXPECT_LE(out[2], 32767);
  EXPECT_LT(out[3], -29491);
  EXPECT_GE(out[3], -32768);
  // Gains, a missing track, and the mix written over one of its inputs.
  BemoMix(voice.data(), voice.data(), nullptr, int(voice.size()), 0.5f, 1.0f);
  EXPECT_EQ(voice[0], 500);
  EXPECT_EQ(voice[4], 8000);
  EXPECT_EQ(voice[5], 0);
  // The curve is continuous and rising through the knee.
  float previous = -2;
  for (float x = -2; x <= 2; x += 0.001f) {
    float y = BemoSoftLimit(x);
    EXPECT_GE(y, previous);
    EXPECT_LE(std::fabs(y), 1.0f);
    previous = y;
  }
}

TEST(BemoEffectsTest, SettingsChangeWhileBlocksRun) {
  BemoEffectProcess fx;
  ASSERT_TRUE(fx.Init(44800, 2));
  std::atomic<bool> done{false};
  std::thread ui([&] {
    for (int i = 0; !done; ++i) {
      fx.SetReverbType(10 + i % 8);
      fx.SetKeyShift(i % 25 - 12);
      fx.SetVoiceChangeType((int[]){0, 4, 5, 6}[i % 4]);
      fx.SetNoiseClean(i % 3 == 0);
      std::this_thread::yield();
    }
  });
  std::vector<int16_t> pcm = bemotest::ToStereo16(Tone(220, 2, 44800));
  RunBlocks(fx, pcm, 44800);
  done = true;
  ui.join();
  // Whatever order the changes came in, the last ones hold: all off is the exact bypass again.
  fx.SetReverbType(10);
  fx.SetKeyShift(0);
  fx.SetVoiceChangeType(0);
  fx.SetNoiseClean(false);
  EXPECT_EQ(fx.LatencyFrames(), 0);
  const std::vector<int16_t> original = RandomPcm(4480 * 2);
  pcm = original;
  RunBlocks(fx, pcm, 44800);
  EXPECT_EQ(pcm, original);
}

}  // namespace
