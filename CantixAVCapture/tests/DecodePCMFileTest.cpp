/*
 * Runs DecodePCMFile on scrambled 16-bit stereo PCM and checks the wave file it writes from the
 * first bytes, with one channel copied over the other or both kept. The input comes from two
 * formulas, Left and Right, that give a sample for a frame number, so the tests work out the
 * expected value of a sample instead of keeping a second buffer. Failing calls must leave an
 * earlier wave at the destination as it was.
 */
#include <gtest/gtest.h>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/AccompanyScrambler.h>

#include "MediaFixtures.h"
#include "testing/TestHome.h"

namespace {

using avtest::Exists;
using avtest::W;

// Wraps at 16 bits: frame 5000 gives 35001, which is stored as -30535.
int16_t Left(size_t frame) {
  return static_cast<int16_t>(frame * 7 + 1);
}
// Left minus Right is frame * 10 + 3, an odd number even after wrapping, so the two channels
// differ at every frame and a swapped or uncopied channel shows.
int16_t Right(size_t frame) {
  return static_cast<int16_t>(-static_cast<int>(frame * 3) - 2);
}

// `frames` frames of two different ramps, scrambled, plus `extra` stray bytes at the end.
std::vector<uint8_t> ScrambledPcm(size_t frames, size_t extra = 0) {
  std::vector<uint8_t> pcm(frames * 4 + extra, 0x11);
  for (size_t i = 0; i < frames; ++i) {
    const uint16_t l = static_cast<uint16_t>(Left(i)), r = static_cast<uint16_t>(Right(i));
    pcm[4 * i] = static_cast<uint8_t>(l);
    pcm[4 * i + 1] = static_cast<uint8_t>(l >> 8);
    pcm[4 * i + 2] = static_cast<uint8_t>(r);
    pcm[4 * i + 3] = static_cast<uint8_t>(r >> 8);
  }
  // Covers the stray bytes too, as the whole buffer is scrambled in one call.
  melodex::ScrambleAccompanyBuffer(pcm.data(), pcm.size());
  return pcm;
}

// The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
// sign bit.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Skips the 44-byte header, then 4 bytes a frame and 2 a channel: frame 997, channel 1 is at 44 +
// 3988 + 2 = 4034.
int16_t Sample(const std::vector<uint8_t>& wav, size_t frame, int channel) {
  return static_cast<int16_t>(U16(wav, 44 + frame * 4 + channel * 2));
}

TEST(DecodePCMFile, WritesTheFirstBytesAsAWaveWithChannelsCopied) {
  const std::string dir = vocora::testing::MakeTempDir("pcm");
  const std::string src = dir + "/song.pcm";
  constexpr size_t kFrames = 50000;  // more than one read block
  ASSERT_TRUE(avtest::WriteFile(src, ScrambledPcm(kFrames, 3)));
  struct Case {
    int type;
    int bytes;
    size_t frames;
  } cases[] = {
      {1, 40000 * 4, 40000},        // the take's length: left into right
      {2, 40000 * 4, 40000},        // right into left
      {0, 40000 * 4, 40000},        // both kept
      {1, 1000 * 4 + 3, 1000},      // a torn frame is left out
      {1, 100000000, kFrames},      // more than the source holds: all of it, not the stray bytes
      {1, 0, 0},                    // an empty take: an empty wave
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", bytes " + std::to_string(c.bytes));
    const std::string dst = dir + "/BkgAudio.wav";
    ASSERT_TRUE(DecodePCMFile(W(src).c_str(), W(dst).c_str(), c.type, c.bytes));
    EXPECT_FALSE(Exists(dst + ".part"));
    const std::vector<uint8_t> wav = avtest::ReadFile(dst);
    // Asking for 4003 bytes gives 1000 frames and a file of 4044 bytes. The cases share one
    // destination, so a leftover of a longer earlier wave would show here.
    ASSERT_EQ(44 + c.frames * 4, wav.size());
    EXPECT_EQ(0, memcmp(wav.data(), "RIFF", 4));
    // The RIFF length leaves out its own 8-byte header: 4036 for a file of 4044.
    EXPECT_EQ(wav.size() - 8, U32(wav, 4));
    EXPECT_EQ(0, memcmp(wav.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, U32(wav, 16));
    EXPECT_EQ(1, U16(wav, 20));       // PCM
    EXPECT_EQ(2, U16(wav, 22));       // channels
    EXPECT_EQ(44100u, U32(wav, 24));  // rate
    // Bytes per second: 44100 frames of 4 bytes.
    EXPECT_EQ(176400u, U32(wav, 28));
    EXPECT_EQ(4, U16(wav, 32));
    EXPECT_EQ(16, U16(wav, 34));
    EXPECT_EQ(0, memcmp(wav.data() + 36, "data", 4));
    EXPECT_EQ(c.frames * 4, U32(wav, 40));
    for (size_t i = 0; i < c.frames; i += 997) {
      const int16_t l = Sample(wav, i, 0), r = Sample(wav, i, 1);
      EXPECT_EQ(c.type == 2 ? Right(i) : Left(i), l) << "frame " << i;
      EXPECT_EQ(c.type == 1 ? Left(i) : Right(i), r) << "frame " << i;
    }
  }
}

TEST(DecodePCMFile, AFailureKeepsTheOldWave) {
  const std::string dir = vocora::testing::MakeTempDir("pcm");
  const std::string dst = dir + "/BkgAudio.wav";
  const std::vector<uint8_t> old(100, 7);
  ASSERT_TRUE(avtest::WriteFile(dst, old));
  ASSERT_TRUE(avtest::WriteFile(dir + "/song.pcm", ScrambledPcm(100)));
  EXPECT_FALSE(DecodePCMFile(W(dir + "/missing.pcm").c_str(), W(dst).c_str(), 1, 400));
  // A negative length is an error, while the 0 in the test above gives an empty wave.
  EXPECT_FALSE(DecodePCMFile(W(dir + "/song.pcm").c_str(), W(dst).c_str(), 1, -4));
  EXPECT_FALSE(DecodePCMFile(W(dir + "/song.pcm").c_str(), W(dir + "/no/such/folder.wav").c_str(), 1, 400));
  EXPECT_FALSE(DecodePCMFile(nullptr, W(dst).c_str(), 1, 400));
  EXPECT_EQ(old, avtest::ReadFile(dst));
  EXPECT_FALSE(Exists(dst + ".part"));
  // And a success replaces it.
  EXPECT_TRUE(DecodePCMFile(W(dir + "/song.pcm").c_str(), W(dst).c_str(), 1, 400));
  EXPECT_EQ(44u + 400u, avtest::ReadFile(dst).size());
}

}  // namespace
