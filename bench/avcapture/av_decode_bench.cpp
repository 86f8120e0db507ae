// A 4-minute stereo AAC to 44100/2/16 PCM: DecodeAAC (through av_decode_aac, which also scrambles its output)
// against ffmpeg -f s16le -ar 44100 -ac 2. Goal: at least 0.8.
#include <gtest/gtest.h>

#include <filesystem>

#include "MediaFixtures.h"
#include "PairedRuns.h"
#include "testing/TestHome.h"

TEST(AVDecodeBench, FourMinuteAacAgainstFfmpeg) {
  const std::string dir = vocora::testing::MakeTempDir("bench");
  const std::string aac = dir + "/song.aac", ours = dir + "/ours.pcm", theirs = dir + "/ffmpeg.pcm";
  ASSERT_TRUE(avtest::MakeAac(aac, 240));
  avbench::Side our{"DecodeAAC",
                    {vocora::testing::ProgramDir() + "/av_decode_aac", aac, ours},
                    [&] { std::filesystem::remove(ours); }};
  avbench::Side their{"ffmpeg",
                      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", aac, "-f", "s16le", "-ar", "44100", "-ac", "2",
                       theirs},
                      [&] { std::filesystem::remove(theirs); }};
  ASSERT_TRUE(avbench::ComparePaired("decode 4 min AAC", our, their));
  EXPECT_EQ(std::filesystem::file_size(theirs), std::filesystem::file_size(ours));
}
