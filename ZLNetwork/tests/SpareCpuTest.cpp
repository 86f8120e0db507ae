/*
 * Checks that the runnable count is read from load average text, with -1 for text that lacks a
 * proper count, and that a forced spare-CPU answer can be set either way.
 */
#include <gtest/gtest.h>
#include <ZLNetwork/SpareCpu.h>

#include <cstring>

namespace {

TEST(SpareCpu, RunnableThreadsAreReadFromTheFourthFieldOfLoadavg) {
  const struct {
    const char* text;
    int runnable;
  } cases[] = {
      {"0.50 0.40 0.30 3/512 4321\n", 3},
      {"12.05 17.42 14.45 21/1093 88123\n", 21},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"0.50 0.40 0.30 /512 4321", -1},   // no count
      {"0.50 0.40 0.30 3 512", -1},       // no total after it
      {"0.50 0.40", -1},                  // cut short
      {"", -1},
      {"0.5 0.4 0.3 1234567890123/5 1", -1},  // more digits than a count has
  };
  for (const auto& c : cases)
    EXPECT_EQ(fund::RunnableThreads(c.text, std::strlen(c.text)), c.runnable) << c.text;
}

TEST(SpareCpu, ForcedAnswersHoldUntilReleased) {
  fund::ForceSpareCpu(0);
  EXPECT_FALSE(fund::SpareCpu());
  fund::ForceSpareCpu(1);
  EXPECT_TRUE(fund::SpareCpu());
  // -1 ends the forcing, which would otherwise carry over into later tests of this process.
  fund::ForceSpareCpu(-1);
}

}  // namespace
