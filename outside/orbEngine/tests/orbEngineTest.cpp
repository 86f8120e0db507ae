/*
 * Drives the engine's calls and compares the whole record with the expected texts. The record and
 * the run result last as long as the process, so the test counts on starting with both untouched.
 */
#include <gtest/gtest.h>

#include <orbEngine/orbEngine.h>

namespace {

TEST(orbEngine, RecordsItsCallsAndGivesTheSetResult) {
  EXPECT_EQ(orbRunApplication("app.xml"), 0);
  orbEngineSetRunResult(42);
  orbSetCoreAppName("dest");
  EXPECT_EQ(orbRunApplication(nullptr), 42);
  orbExitApplication();
  EXPECT_EQ(orbEngineCalls(), (std::vector<std::string>{"orbRunApplication(app.xml)", "orbSetCoreAppName(dest)",
                                                         "orbRunApplication((null))", "orbExitApplication()"}));
  orbEngineClearCalls();
  EXPECT_TRUE(orbEngineCalls().empty());
}

}  // namespace
