// The voice's two-stage effects pass against BemoEffectProcess on one thread, and the ways the pass ends early:
// whichever stage learns of it, both end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <BemoAudioBase/EffectProcess.h>

#include "decode/PcmChannels.h"
#include "graph/PcmTrack.h"
#include "output/CRunGate.h"
#include "output/CVoicePipeline.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 8192;  // as the work's sound is mixed
constexpr int kPrime = 1024;

// A take in memory; reads fail from frame `failAt` on.
class MemorySource final : public IPcmSource {
 public:
  explicit MemorySource(std::vector<int16_t> samples, int64_t failAt = -1)
      : m_samples(std::move(samples)), m_failAt(failAt) {}
  // Gives bytes, 0 at the end and -1 for a failure. Only the start of a read is held against
  // `failAt`, so a read that begins before it may run past it and still succeed; the next one
  // fails.
  int Read(uint8_t* out, int capacity) override {
    const int64_t frames = static_cast<int64_t>(m_samples.size()) / 2;
    if (m_failAt >= 0 && m_at >= m_failAt)
      return -1;
    const int64_t n = std::min<int64_t>(capacity / kPcmBytesPerFrame, frames - m_at);
    if (n <= 0)
      return 0;
    memcpy(out, m_samples.data() + 2 * m_at, static_cast<size_t>(n) * kPcmBytesPerFrame);
    m_at += n;
    read += n;
    return static_cast<int>(n * kPcmBytesPerFrame);
  }
  double Length() const override { return static_cast<double>(m_samples.size() / 2) / kRate; }
  // A place past the end becomes the end, where the next read gives 0.
  bool Seek(uint64_t frame) override {
    m_at = std::min<int64_t>(static_cast<int64_t>(frame), static_cast<int64_t>(m_samples.size() / 2));
    return true;
  }
  std::atomic<int64_t> read{0};  // frames handed out

 private:
  std::vector<int16_t> m_samples;
  int64_t m_at = 0;
  int64_t m_failAt;
};

// A voice: a drifting tone, its overtone, breath, and loud onsets that drive the reverb and the rounding to
// the rails.
std::vector<int16_t> Voice(int64_t frames) {
  std::vector<int16_t> s(static_cast<size_t>(2 * frames));
  // The fixed seed makes each call with the same length give the same samples.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double phase = 0;
  for (int64_t i = 0; i < frames; ++i) {
    // The pitch swings between 200 and 280 Hz, so the phase is summed step by step; computing it
    // from `i` and the current pitch would make it jump.
    phase += 2 * M_PI * (240 + 40 * std::sin(2 * M_PI * 0.5 * static_cast<double>(i) / kRate)) / kRate;
    // Every third stretch of 20000 frames is the loud one, the first being frames 40000 to 59999.
    const double loud = (i / 20000) % 3 == 2 ? 1.6 : 0.4;
    const double v = loud * (std::sin(phase) + 0.3 * std::sin(3 * phase)) + 0.02 * noise(random);
    s[2 * i] = static_cast<int16_t>(std::clamp(std::lround(20000 * v), -32768L, 32767L));
    // The right channel is quieter than the left, so channels swapped or merged by a stage would
    // show in the comparison.
    s[2 * i + 1] = static_cast<int16_t>(std::clamp(std::lround(15000 * v), -32768L, 32767L));
  }
  return s;
}

PcmTrack Track(const std::vector<int16_t>& samples, int64_t failAt = -1) {
  PcmTrack track;
  track.source = std::make_unique<MemorySource>(samples, failAt);
  return track;
}

// The one-thread pass: both effects in one BemoEffectProcess, primed and fed in the same blocks.
std::vector<int16_t> Sequential(const std::vector<int16_t>& samples, int voiceChange, int reverb) {
  BemoEffectProcess fx;
  fx.Init(kRate, 2);
  fx.SetReverbType(reverb);
  fx.SetVoiceChangeType(voiceChange);
  const int latency = fx.LatencyFrames();
  PcmTrack track = Track(samples);
  const int64_t frames = static_cast<int64_t>(samples.size() / 2);
  std::vector<int16_t> block(2 * kBlock), out;
  // Primes the effects with the sound just before frame `latency`, in whole blocks rounded up.
  // With a latency of 2500, c starts at 3 and the reads begin at -572, 452 and 1476; the last ends
  // at 2500, exactly where the loop below goes on.
  for (int c = (latency + kPrime - 1) / kPrime; c > 0; --c) {
    track.Read(latency - static_cast<int64_t>(c) * kPrime, kPrime, block.data());
    fx.Process(block.data(), kPrime * kPcmBytesPerFrame);
  }
  for (int64_t pos = 0; pos < frames; pos += kBlock) {
    // The effects give sound out `latency` frames late, so input is read that far ahead and the
    // output block lines up with `pos`.
    track.Read(pos + latency, kBlock, block.data());
    fx.Process(block.data(), kBlock * kPcmBytesPerFrame);
    // The last block is processed at full size like the others, but only the frames that belong to
    // the take are kept.
    const int64_t n = std::min<int64_t>(kBlock, frames - pos);
    out.insert(out.end(), block.begin(), block.begin() + 2 * n);
  }
  return out;
}

TEST(VoicePipeline, TheJoinedPassIsTheOneThreadPassBitForBit) {
  // 189650 frames: 23 full blocks, then one of which only 1234 frames count.
  const int64_t frames = 23 * kBlock + 1234;  // a short last block
  const std::vector<int16_t> voice = Voice(frames);
  struct Case {
    int voiceChange, reverb;
  };
  for (const Case c : {Case{4, 11}, Case{5, 14}, Case{6, 16}, Case{5, 17}}) {
    SCOPED_TRACE("voice change " + std::to_string(c.voiceChange) + ", reverb " + std::to_string(c.reverb));
    ASSERT_TRUE(CVoicePipeline::Worth(c.voiceChange, c.reverb));
    const std::vector<int16_t> expected = Sequential(voice, c.voiceChange, c.reverb);
    CVoicePipeline pipe(kRate, c.voiceChange, c.reverb);
    CRunGate gate;
    PcmTrack track = Track(voice);
    std::vector<int16_t> got;
    int64_t next = 0;
    bool inOrder = true;
    // Each block must start where the one before ended, so a gap, a repeat or a swap clears
    // `inOrder`. Returning true asks for the next block.
    ASSERT_TRUE(pipe.Run(&track, frames, kBlock, kPrime, &gate, [&](int64_t pos, const int16_t* s, int n) {
      inOrder = inOrder && pos == next;
      next = pos + n;
      got.insert(got.end(), s, s + 2 * n);
      return true;
    }));
    EXPECT_TRUE(inOrder);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
    EXPECT_NE(expected, voice);  // the effects did something
  }
  // With voice change 0 or reverb 10 one of the two effects is missing, and there is nothing to
  // share out between two stages.
  EXPECT_FALSE(CVoicePipeline::Worth(0, 11));
  EXPECT_FALSE(CVoicePipeline::Worth(4, 10));
}

TEST(VoicePipeline, AStopAFullDiskOrAFailedReadEndsBothStages) {
  const int64_t blocks = 60;
  const int64_t frames = blocks * kBlock;
  const std::vector<int16_t> voice = Voice(frames);
  enum class End { kStop, kSinkFails, kReadFails, kCancel };
  constexpr int kAt = 3;  // the block where it ends
  for (const End end : {End::kStop, End::kSinkFails, End::kReadFails, End::kCancel}) {
    SCOPED_TRACE("case " + std::to_string(static_cast<int>(end)));
    CVoicePipeline pipe(kRate, 5, 11);
    CRunGate gate;
    // In the read case the source fails from frame 3 * 8192 = 24576 on; in the others it never
    // fails, so the sink has to bring about the end.
    PcmTrack track = Track(voice, end == End::kReadFails ? kAt * kBlock : -1);
    // Borrowed: the track keeps ownership, and it outlives the check of `read` below.
    auto* source = static_cast<MemorySource*>(track.source.get());
    int sunk = 0;
    // The first two blocks pass. On the third, a stop or a cancel still returns true, so that the
    // gate or Cancel alone must end the pass; only the sink case returns false.
    const bool whole = pipe.Run(&track, frames, kBlock, kPrime, &gate, [&](int64_t, const int16_t*, int) {
      if (++sunk < kAt)
        return true;
      if (end == End::kStop)
        gate.Stop();
      if (end == End::kCancel)
        pipe.Cancel();
      return end != End::kSinkFails;
    });
    EXPECT_FALSE(whole);
    // The reverb's stage took nothing after the end; the voice change's stopped a queue's length past it.
    EXPECT_LE(sunk, kAt);
    // At most 11 blocks, 90112 frames, of the 60 in the take: a first stage that was not told of
    // the end would read on far beyond that.
    EXPECT_LT(source->read.load(), (kAt + 8) * kBlock);
  }
}

TEST(VoicePipeline, AStopWhilePausedEndsBothStages) {
  const std::vector<int16_t> voice = Voice(40 * kBlock);
  CVoicePipeline pipe(kRate, 4, 13);
  CRunGate gate;
  // Paused before the pass starts, so no block may reach the sink at all.
  gate.Pause();
  PcmTrack track = Track(voice);
  std::atomic<int> sunk{0};
  // Starts as true, so the false expected below can only come from Run. It is a plain bool because
  // the test reads it after the join.
  bool whole = true;
  std::thread run([&] {
    whole = pipe.Run(&track, 40 * kBlock, kBlock, kPrime, &gate, [&](int64_t, const int16_t*, int) {
      ++sunk;
      return true;
    });
  });
  // This may come before or after the other thread has entered Run; the pass must end either way,
  // or the join would hang.
  gate.Stop();
  run.join();
  EXPECT_FALSE(whole);
  EXPECT_EQ(0, sunk.load());
}

}  // namespace
