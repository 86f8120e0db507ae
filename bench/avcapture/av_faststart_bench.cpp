// The fast-start rewrite of a 28 MB work (4 minutes, 640x480 H.264 and AAC, index at the end) into a new file:
// ours (through av_faststart: a part file renamed to the new name) against qt-faststart. Goal: at least 1.0.
#include <gtest/gtest.h>

#include <filesystem>

#include "MediaFixtures.h"
#include "PairedRuns.h"
#include "testing/TestHome.h"

TEST(AVFastStartBench, TwentyEightMegabyteWorkAgainstQtFaststart) {
  const std::string dir = vocora::testing::MakeTempDir("bench");
  const std::string work = dir + "/work.mp4", ours = dir + "/ours.mp4", theirs = dir + "/qt.mp4";
  ASSERT_TRUE(avtest::MakeMp4(work, 240, false, "640x480", "800k"));
  printf("work: %.1f MB, boxes %s\n", std::filesystem::file_size(work) / 1e6, avtest::ProbeTopBoxes(work).c_str());
  avbench::Side our{"ours",
                    {vocora::testing::ProgramDir() + "/av_faststart", work, ours},
                    [&] { std::filesystem::remove(ours); }};
  avbench::Side their{"qt-faststart", {"qt-faststart", work, theirs}, [&] { std::filesystem::remove(theirs); }};
  ASSERT_TRUE(avbench::ComparePaired("fast start 28 MB", our, their));
  EXPECT_EQ("ftyp moov free mdat", avtest::ProbeTopBoxes(ours));
  EXPECT_EQ(std::filesystem::file_size(work), std::filesystem::file_size(ours));
}
