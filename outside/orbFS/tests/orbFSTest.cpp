/*
 * Makes folders under a fresh temporary folder, then fills the mount table and reads it back. The
 * exact call count relies on no earlier calls in the process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <orbFS/orbFS.h>

#include "testing/TestHome.h"

namespace {

TEST(orbFS, CreatesFoldersAndKeepsItsMountTable) {
  std::string root = vocora::testing::MakeTempDir("fs");
  EXPECT_EQ(orbFSCreateDirectory((root + "/a/b").c_str()), 1);
  EXPECT_EQ(orbFSCreateDirectory((root + "\\c\\d").c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/c/d"));
  EXPECT_EQ(orbFSCreateDirectory(""), 0);
  EXPECT_EQ(orbFSMountPath("app:", "/x", 0), 1);
  // The second mount of "app:" wins, so "/y" is read back below.
  EXPECT_EQ(orbFSMountPath("app:", "/y", 0), 1);
  EXPECT_EQ(orbFSMountPath("", "/z", 0), 0);
  EXPECT_EQ(orbFSMountedPath("app:"), "/y");
  EXPECT_EQ(orbFSMountedPath("http:"), "");
  // Three folder calls and three mounts, the two refused ones included; orbFSMountedPath is not
  // recorded.
  EXPECT_EQ(orbFSCalls().size(), 6u);
  EXPECT_EQ(orbFSCalls()[3], "orbFSMountPath(app:, /x, 0)");
  orbFSClearCalls();
  EXPECT_TRUE(orbFSCalls().empty());
}

}  // namespace
