// The sound of a work encoded in segments on several threads against the same sound on one thread: the packets
// keep the one-thread timestamps, and around every join the decoded sound is as close to the mix as the
// one-thread encode is anywhere, without a click.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "GraphFixtures.h"
#include "MediaFixtures.h"
#include "output/CRunGate.h"
#include "output/CWorkAudio.h"
#include "output/CWorkFile.h"
#include "testing/RunProgram.h"
#include "testing/TestHome.h"

namespace {

using avtest::Samples;
constexpr int kRate = 44100;
constexpr int kFrame = CAacSegments::kFrame;

constexpr size_t kBurstEvery = kRate / 2, kFirstBurst = kRate / 3;
constexpr size_t kBurstBeforeJoin = 300;

// A singer's take is tones, breath and consonants: two drifting tones, a little noise and, every half second,
// a sharp onset of a decaying higher tone (it makes the encoder switch to short windows); one such onset just
// before every join too.
Samples Take(double seconds, const std::vector<int64_t>& joins, uint32_t seed, double tone) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  Samples s(2 * frames);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<size_t> bursts;
  for (size_t at = kFirstBurst; at < frames; at += kBurstEvery)
    bursts.push_back(at);
  for (int64_t j : joins)
    bursts.push_back(static_cast<size_t>(j) - kBurstBeforeJoin);
  std::sort(bursts.begin(), bursts.end());
  double phase = 0;
  size_t next = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * M_PI * (tone + 15 * std::sin(2 * M_PI * 0.7 * t)) / kRate;
    while (next + 1 < bursts.size() && bursts[next + 1] <= i)
      ++next;
    double burst = 0;
    if (next < bursts.size() && i >= bursts[next]) {
      const double since = static_cast<double>(i - bursts[next]);
      burst = 0.35 * std::exp(-since / 900.0) * std::sin(2 * M_PI * 1800 * since / kRate);
    }
    const double base = 0.2 * std::sin(phase) + 0.1 * std::sin(2.5 * phase) + 0.01 * noise(random);
    s[2 * i] = static_cast<int16_t>(std::lround(16000 * (base + burst)));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(16000 * (0.8 * base - burst)));
  }
  return s;
}

// Encodes the take's sound by `plan` into an M4A, as the output does.
bool EncodeWork(const std::string& voice,
                const std::string& music,
                const std::string& target,
                const CAacSegments::Plan& plan,
                bool* segmented,
                const CWorkAudio::Mix& mix = {}) {
  CRunGate gate;
  CWorkAudio audio(&gate);
  if (!audio.Open(avtest::W(voice), avtest::W(music), mix, plan.threads, &plan))
    return false;
  *segmented = audio.Segmented();
  CWorkFile file;
  if (!file.Open(target, false))
    return false;
  const int index = file.AddStream(audio.Codec());
  if (index < 0 || !file.Begin())
    return false;
  audio.Start();
  AVPacket* packet = av_packet_alloc();
  int rc = 0;
  bool written = true;
  while (written && (rc = audio.Next(packet)) == 1)
    written = file.Write(packet, index, audio.Codec());
  av_packet_free(&packet);
  return file.Finish() && written && rc == 0;
}

// "pts,duration" of every packet.
std::string Packets(const std::string& media) {
  std::string out;
  vocora::testing::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "packet=pts,duration", "-of", "csv=p=0", media}, &out);
  return out;
}

Samples Decoded(const std::string& media) {
  const std::vector<uint8_t> pcm = avtest::CliPcm(media);
  Samples s(pcm.size() / 2);
  memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

struct Window {
  double error = 0;    // the energy of the error over the mix's
  int errorJump = 0;   // the largest sample-to-sample step of the error
  int sourceJump = 0;  // the largest sample-to-sample step of the mix
};

// Over frames [from, to) of both channels.
Window Measure(const Samples& got, const Samples& mix, size_t from, size_t to) {
  Window w;
  double error = 0, signal = 0;
  for (size_t i = 2 * from; i < 2 * to; ++i) {
    const int d = got[i] - mix[i];
    error += static_cast<double>(d) * d;
    signal += static_cast<double>(mix[i]) * mix[i];
    if (i >= 2 * from + 2) {
      w.errorJump = std::max(w.errorJump, std::abs(d - (got[i - 2] - mix[i - 2])));
      w.sourceJump = std::max(w.sourceJump, std::abs(mix[i] - mix[i - 2]));
    }
  }
  w.error = signal > 0 ? error / signal : 1.0;
  return w;
}

// Every window of a frame around every join (the onset before it, the join, the encoders' state settling after
// it), measured against `reference` and given to `check`; none may hold a click, a step of the error half as
// large as the largest step of the reference around that join.
template <typename Check>
void AroundJoins(const Samples& seg, const Samples& reference, const std::vector<int64_t>& joins, Check check) {
  for (int64_t j : joins) {
    const int sourceJump =
        Measure(seg, reference, static_cast<size_t>(j - 2 * kFrame), static_cast<size_t>(j + 9 * kFrame)).sourceJump;
    for (int64_t at = j - 2 * kFrame; at < j + 8 * kFrame; at += kFrame / 2) {
      SCOPED_TRACE("join at " + std::to_string(j) + ", frames from " + std::to_string(at));
      const Window w = Measure(seg, reference, static_cast<size_t>(at), static_cast<size_t>(at + kFrame));
      EXPECT_LT(w.errorJump, sourceJump / 2) << "a click";
      check(j, at, w);
    }
  }
}

TEST(AacSegments, JoinsAreAsCleanAsTheOneThreadEncodeElsewhere) {
  const std::string dir = vocora::testing::MakeTempDir("segments");
  const double seconds = 24;
  const std::vector<int64_t> joins = {7 * 43 * kFrame, 14 * 43 * kFrame, 21 * 43 * kFrame};  // near 7, 14, 21 s
  const Samples voice = Take(seconds, joins, 1, 300);
  const Samples music = avtest::LeftToRight(Take(seconds, {}, 2, 523));
  ASSERT_TRUE(avtest::WriteRaw(dir + "/Capture.pcm", voice));
  ASSERT_TRUE(avtest::WriteWav(dir + "/BkgAudio.wav", music));
  Samples mix(voice.size());
  for (size_t i = 0; i < mix.size(); ++i)
    mix[i] = static_cast<int16_t>(voice[i] + music[i]);  // below the mix's knee

  bool segmented = true;
  ASSERT_TRUE(
      EncodeWork(dir + "/Capture.pcm", dir + "/BkgAudio.wav", dir + "/one.m4a", CAacSegments::Plan{}, &segmented));
  EXPECT_FALSE(segmented);
  ASSERT_TRUE(EncodeWork(dir + "/Capture.pcm", dir + "/BkgAudio.wav", dir + "/segments.m4a",
                         CAacSegments::Plan{3, joins}, &segmented));
  EXPECT_TRUE(segmented);

  // One stream: the same packet times and lengths as on one thread (the delay once, the trimmed end once)...
  const std::string packets = Packets(dir + "/one.m4a");
  ASSERT_GT(packets.size(), 1000u);
  EXPECT_EQ(packets, Packets(dir + "/segments.m4a"));
  // ...but not the same packets: the joins are there.
  EXPECT_NE(avtest::ReadFile(dir + "/one.m4a"), avtest::ReadFile(dir + "/segments.m4a"));

  const Samples one = Decoded(dir + "/one.m4a");
  const Samples seg = Decoded(dir + "/segments.m4a");
  const size_t frames = voice.size() / 2;
  ASSERT_GE(one.size(), voice.size());
  ASSERT_GE(seg.size(), voice.size());
  // Around a join, window by window: against the one-thread encode of the same sound elsewhere, at the same
  // place after the other onsets (the one-thread encode at the join itself is the comparison's floor).
  auto elsewhere = [&](int64_t offset) {
    Window worst;
    for (size_t b = kFirstBurst; b + 16 * kFrame < frames; b += kBurstEvery) {
      const int64_t at = static_cast<int64_t>(b) + offset;
      if (at < 8 * kFrame)
        continue;  // the encoder's own start
      const Window w = Measure(one, mix, static_cast<size_t>(at), static_cast<size_t>(at + kFrame));
      worst.error = std::max(worst.error, w.error);
      worst.errorJump = std::max(worst.errorJump, w.errorJump);
    }
    return worst;
  };
  AroundJoins(seg, mix, joins, [&](int64_t j, int64_t at, const Window& w) {
    const Window there = Measure(one, mix, static_cast<size_t>(at), static_cast<size_t>(at + kFrame));
    const Window others = elsewhere(at - (j - static_cast<int64_t>(kBurstBeforeJoin)));
    EXPECT_LE(w.error, std::max(others.error, there.error));
    EXPECT_LE(w.error, 2 * there.error);  // and within 3 dB of it at the same place
    EXPECT_LE(w.errorJump, std::max(others.errorJump, there.errorJump));
  });
}

TEST(AacSegments, WithEffectsOnTheJoinedWorkIsTheOneThreadWorkUpToTheEncodersNoise) {
  // The effects run in one pass whatever the threads: the segments encode the same sound as the one thread.
  const std::string dir = vocora::testing::MakeTempDir("segments");
  const std::vector<int64_t> joins = {7 * 43 * kFrame, 14 * 43 * kFrame};
  ASSERT_TRUE(avtest::WriteRaw(dir + "/Capture.pcm", Take(18, joins, 3, 300)));
  ASSERT_TRUE(avtest::WriteWav(dir + "/BkgAudio.wav", avtest::LeftToRight(Take(18, {}, 4, 523))));
  // Both tracks held effected; the voice held and the accompaniment read from its file.
  for (const CWorkAudio::Mix& mix : {CWorkAudio::Mix{0.8f, 1.0f, 11, 4, 3}, CWorkAudio::Mix{1.0f, 0.7f, 13, 0, 0}}) {
    SCOPED_TRACE("reverb " + std::to_string(mix.reverb));
    bool segmented = true;
    ASSERT_TRUE(EncodeWork(dir + "/Capture.pcm", dir + "/BkgAudio.wav", dir + "/one.m4a", CAacSegments::Plan{},
                           &segmented, mix));
    EXPECT_FALSE(segmented);
    ASSERT_TRUE(EncodeWork(dir + "/Capture.pcm", dir + "/BkgAudio.wav", dir + "/segments.m4a",
                           CAacSegments::Plan{2, joins}, &segmented, mix));
    EXPECT_TRUE(segmented);
    EXPECT_EQ(Packets(dir + "/one.m4a"), Packets(dir + "/segments.m4a"));
    EXPECT_NE(avtest::ReadFile(dir + "/one.m4a"), avtest::ReadFile(dir + "/segments.m4a"));

    const Samples one = Decoded(dir + "/one.m4a");
    const Samples seg = Decoded(dir + "/segments.m4a");
    ASSERT_EQ(one.size(), seg.size());
    const size_t frames = one.size() / 2;
    // Before the first join both are the same encoder of the same sound.
    const size_t first = static_cast<size_t>(joins[0]);
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + 2 * (first - 2 * kFrame), seg.begin()));
    // After it, two encoders of the same sound: what they differ by inside a segment bounds what they differ by
    // across a join, and there is no click.
    double inside = 0;
    for (size_t at = first + 16 * kFrame; at + kFrame <= frames; at += kFrame) {
      bool nearJoin = false;
      for (int64_t j : joins)
        nearJoin =
            nearJoin || (static_cast<int64_t>(at) > j - 4 * kFrame && static_cast<int64_t>(at) < j + 16 * kFrame);
      if (!nearJoin)
        inside = std::max(inside, Measure(seg, one, at, at + kFrame).error);
    }
    ASSERT_GT(inside, 0.0);
    ASSERT_LT(inside, 0.02);
    AroundJoins(seg, one, joins, [&](int64_t, int64_t, const Window& w) { EXPECT_LE(w.error, 2 * inside); });
  }
}

TEST(AacSegments, AShortWorkOrOneProcessorKeepsOneThreadALongOneGetsASegmentPerThread) {
  const int64_t minute = 60LL * kRate;
  EXPECT_TRUE(CWorkAudio::PlanFor(minute / 2, 8).joins.empty());
  EXPECT_TRUE(CWorkAudio::PlanFor(10 * minute, 1).joins.empty());
  for (const int threads : {2, 4, 16}) {
    const int64_t frames = 4 * minute + 12345;
    const CAacSegments::Plan plan = CWorkAudio::PlanFor(frames, threads);
    const size_t expected = static_cast<size_t>(std::min(threads, 4));
    ASSERT_EQ(expected, static_cast<size_t>(plan.threads));
    ASSERT_EQ(expected - 1, plan.joins.size());
    // Whole encoder frames, in order, each segment 30 s or more, about equal work per thread.
    int64_t last = 0;
    for (int64_t j : plan.joins) {
      EXPECT_EQ(0, j % kFrame);
      EXPECT_GE(j - last, 30LL * kRate);
      last = j;
    }
    EXPECT_GE(frames - last, 30LL * kRate);
    // The first segment has no pre-roll to encode: it is longer by one.
    const double first = static_cast<double>(plan.joins.front());
    const double rest = static_cast<double>(frames) - first;
    EXPECT_NEAR(first, rest / static_cast<double>(expected - 1) + CAacSegments::kPreroll * kFrame, 2.0 * kFrame);
  }
}

TEST(AacSegments, FromAnEffectsPassLaterSegmentsAreShorterSoThatAllThreadsEndTogether) {
  const int64_t frames = 4 * 60LL * kRate + 12345;
  const double preroll = CAacSegments::kPreroll * kFrame;
  for (const double share : {0.1, CWorkAudio::kPassShare, 0.5}) {
    const CAacSegments::Plan plan = CWorkAudio::PlanFor(frames, 4, share);
    ASSERT_EQ(4, plan.threads);
    ASSERT_EQ(3u, plan.joins.size());
    std::vector<double> at = {0};
    for (int64_t j : plan.joins) {
      EXPECT_EQ(0, j % kFrame);
      at.push_back(static_cast<double>(j));
    }
    at.push_back(static_cast<double>(frames));
    // In encoder frames' time: the first segment ends after its own length; a later one starts once the pass
    // has reached its pre-roll and then encodes the pre-roll and itself.
    const double first = at[1];
    for (size_t i = 1; i + 1 < at.size(); ++i) {
      EXPECT_LT(at[i + 1] - at[i], at[i] - at[i - 1]) << "share " << share << ", segment " << i;
      const double end = share * (at[i] - preroll) + (at[i + 1] - at[i] + preroll);
      EXPECT_NEAR(first, end, 2.0 * kFrame) << "share " << share << ", segment " << i;
    }
  }
}

}  // namespace
