/*
 * Checks that both calls are recorded in order and that clearing empties the list.
 */
#include <gtest/gtest.h>

#include <orbIPC/orbIPC.h>

namespace {

TEST(orbIPC, RecordsItsCalls) {
  IPCStartup("chan_1");
  IPCCleanup();
  EXPECT_EQ(orbIPCCalls(), (std::vector<std::string>{"IPCStartup(chan_1)", "IPCCleanup()"}));
  orbIPCClearCalls();
  EXPECT_TRUE(orbIPCCalls().empty());
}

}  // namespace
