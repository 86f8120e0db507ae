/*
 * Decodes AAC and audio MP4 files with DecodeAAC and checks the raw PCM file it leaves, which is
 * stored scrambled. The good-input tests descramble that file and compare it with the PCM a
 * command-line decoder gives for the same source. The others feed it unusable input, or kill a
 * helper process in mid-decode, and then look at which of the final file and its ".part" file
 * exist.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/AccompanyScrambler.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "CantixCommon/tests/LogCapture.h"
#include "MediaFixtures.h"
#include "testing/TestHome.h"

extern char** environ;

namespace {

using avtest::Exists;
using avtest::W;

class DecodeAACTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture and runs SetUp for each TEST_F, so dir_ is set again before a
  // test calls Path.
  void SetUp() override { dir_ = vocora::testing::MakeTempDir("aac"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(DecodeAACTest, UnscrambledOutputEqualsTheCommandLineDecode) {
  struct Case {
    const char* name;
    double seconds;
    int rate;
    int channels;
  } cases[] = {
      {"stereo 44.1 kHz", 5, 44100, 2},
      {"mono 48 kHz (resampled, upmixed)", 3, 48000, 1},
      {"stereo 22.05 kHz", 2, 22050, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aac = Path("in.aac"), pcm = Path("out.pcm");
    ASSERT_TRUE(avtest::MakeAac(aac, c.seconds, c.rate, c.channels));
    const std::vector<uint8_t> cli = avtest::CliPcm(aac);
    // 44100 bytes are a quarter of a second of 16-bit stereo. This stops an empty reference from
    // passing, and keeps the 4096-byte memcmp below inside both buffers.
    ASSERT_GT(cli.size(), 44100u);
    ASSERT_TRUE(DecodeAAC(W(aac).c_str(), W(pcm).c_str()));
    EXPECT_FALSE(Exists(pcm + ".part"));
    std::vector<uint8_t> ours = avtest::ReadFile(pcm);
    // Must stop the test here: the sizes are unsigned, so a shorter output would wrap in the
    // subtraction below.
    ASSERT_GE(ours.size(), cli.size());
    EXPECT_LE(ours.size() - cli.size(), 4096u * 4);  // at most the padding of the last frames
    EXPECT_EQ(0u, ours.size() % 4);
    EXPECT_NE(0, memcmp(ours.data(), cli.data(), 4096));  // stored scrambled
    // Works in place, so it has to come after the check that the stored bytes are scrambled.
    melodex::DescrambleAccompanyBuffer(ours.data(), ours.size());
    EXPECT_LE(avtest::MaxSampleDifference(ours, cli), 1);
  }
}

TEST_F(DecodeAACTest, AnAudioMp4DecodesToo) {
  const std::string m4a = Path("in.m4a"), pcm = Path("out.pcm");
  ASSERT_TRUE(avtest::MakeMp4(m4a, 2, true));
  const std::vector<uint8_t> cli = avtest::CliPcm(m4a);
  ASSERT_TRUE(DecodeAAC(W(m4a).c_str(), W(pcm).c_str()));
  std::vector<uint8_t> ours = avtest::ReadFile(pcm);
  ASSERT_GE(ours.size(), cli.size());
  melodex::DescrambleAccompanyBuffer(ours.data(), ours.size());
  EXPECT_LE(avtest::MaxSampleDifference(ours, cli), 1);
}

TEST_F(DecodeAACTest, FailuresLeaveNoPcm) {
  const std::string good = Path("good.aac");
  ASSERT_TRUE(avtest::MakeAac(good, 2));
  std::vector<uint8_t> corrupt = avtest::ReadFile(good);
  // Flips bits in 4000 bytes from one third in, which stays inside the buffer for files of about
  // 6000 bytes or more.
  for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 4000; ++i)
    corrupt[i] ^= 0x5A;  // a decoder error half-way, after output was written
  ASSERT_TRUE(avtest::WriteFile(Path("corrupt.aac"), corrupt));
  ASSERT_TRUE(avtest::WriteFile(Path("empty.aac"), {}));
  ASSERT_TRUE(avtest::WriteFile(Path("text.aac"), std::vector<uint8_t>(5000, 'x')));
  ASSERT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1", "-c:v", "libx264",
                              "-f", "mp4", Path("video.mp4")}));
  ASSERT_TRUE(avtest::Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-f", "wav", Path("wave.wav")}));
  // missing.aac is never created. video.mp4 has a picture but no sound, and wave.wav has sound in
  // a container that is refused.
  for (const char* name : {"missing.aac", "corrupt.aac", "empty.aac", "text.aac", "video.mp4", "wave.wav"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    const std::string pcm = Path("out.pcm");
    EXPECT_FALSE(DecodeAAC(W(Path(name)).c_str(), W(pcm).c_str()));
    EXPECT_FALSE(Exists(pcm));
    EXPECT_FALSE(Exists(pcm + ".part"));
    EXPECT_FALSE(log.Texts().empty());
  }
  EXPECT_FALSE(DecodeAAC(nullptr, W(Path("out.pcm")).c_str()));
  // good.aac exists, so this failure can come only from the empty output path.
  EXPECT_FALSE(DecodeAAC(W(good).c_str(), L""));
}

TEST_F(DecodeAACTest, AKilledDecodeLeavesNoPcm) {
  // Twenty minutes of audio at no encoding cost: ADTS frames stand alone, so copies of a file join into one.
  const std::string piece = Path("piece.aac"), big = Path("big.aac"), pcm = Path("big.pcm");
  ASSERT_TRUE(avtest::MakeAac(piece, 30));
  const std::vector<uint8_t> one = avtest::ReadFile(piece);
  std::vector<uint8_t> all;
  for (int i = 0; i < 40; ++i)
    all.insert(all.end(), one.begin(), one.end());
  ASSERT_TRUE(avtest::WriteFile(big, all));

  // The decode runs in a program of its own, so that SIGKILL ends it and not the test.
  const std::string helper = vocora::testing::ProgramDir() + "/av_decode_aac";
  std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(big.c_str()),
                             const_cast<char*>(pcm.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ));
  // Killed as soon as its output has started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st {};
  // A size above zero shows that decoded output has reached the part file; the deadline keeps a
  // helper that never writes from hanging the test.
  while (!(stat((pcm + ".part").c_str(), &st) == 0 && st.st_size > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // If the helper had already exited by itself, the checks below would say nothing about an
  // interrupted decode.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the decode ended before it could be killed";
  EXPECT_FALSE(Exists(pcm));
  // SIGKILL cannot be caught, so the helper gets no chance to tidy up and its part file stays.
  EXPECT_TRUE(Exists(pcm + ".part"));

  // The next decode starts over and leaves only the complete file.
  ASSERT_TRUE(DecodeAAC(W(piece).c_str(), W(pcm).c_str()));
  EXPECT_FALSE(Exists(pcm + ".part"));
  EXPECT_EQ(avtest::CliPcm(piece).size(), avtest::ReadFile(pcm).size());
}

}  // namespace
