#pragma once
// The platform storages the avatar editor's files go through: "OSRoot:" (the disk) and "UserSysWinTemp:" (a
// folder of the test's own), mounted once per test program.
#include <Common/FS.h>
#include <win/text.h>

#include <string>

#include <testing/TestHome.h>

namespace custom_head_test {

// The disk folder behind "UserSysWinTemp:".
inline const std::string& MountStorages() {
  static const std::string temp = [] {
    std::string dir = vocora::testing::MakeTempDir("UserSysWinTemp");
    FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:");
    FS::AddFileSystem(NVFS_TYPE_OSFOLDER, win::Utf8ToWide(dir).c_str(), L"UserSysWinTemp:");
    return dir;
  }();
  return temp;
}

}  // namespace custom_head_test
