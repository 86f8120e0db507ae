#include <gtest/gtest.h>

#include "CantixInterface_Common.h"

#include <testing/TestHome.h>
#include <win/module.h>
#include <win/oleauto.h>
#include <win/text.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"

namespace {

std::wstring FakeFolder() {
  return win::Utf8ToWide(vocora::testing::ProgramDir() + "/fake_client/");
}

template <class F>
F FakeExport(const char* name, const wchar_t* file = L"CantixUI.dll") {
  HMODULE m = LoadLibraryW((FakeFolder() + file).c_str());
  return m ? reinterpret_cast<F>(GetProcAddress(m, name)) : nullptr;
}

long CoreRefs() {
  return FakeExport<long (*)()>("FakeClient_CoreRefs")();
}

class InterfaceGetters : public ::testing::Test {
 protected:
  void SetUp() override { SetInterfaceLibraryFolderForTesting(FakeFolder()); }
  void TearDown() override {
    ReleaseMelodexCore();
    SetInterfaceLibraryFolderForTesting(L"");
  }
};

// An empty folder, optionally with the bridge's file copied in.
std::wstring EmptyFolder(bool withBridge) {
  std::filesystem::path dir = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                              (withBridge ? "with_bridge" : "no_client");
  std::filesystem::create_directories(dir);
  if (withBridge)
    std::filesystem::copy_file(vocora::testing::ProgramDir() + "/fake_client/CantixApi.so", dir / "CantixApi.so",
                               std::filesystem::copy_options::overwrite_existing);
  return win::Utf8ToWide(dir.string()) + L"/";
}

}  // namespace

// The getters against the real client library are tested with it (CantixUI's tests); this stand-in core stays
// for what only a misbehaving core shows: hosts that do not answer their interfaces.
TEST_F(InterfaceGetters, AHostThatDoesNotAnswerItsInterfaceLeavesTheOutPointerNull) {
  // The shell host does not answer its interface: the operation's S_OK stands, the out pointer is null.
  IShellHost* shell = reinterpret_cast<IShellHost*>(1);
  EXPECT_EQ(GetIShellHost(&shell), S_OK);
  EXPECT_EQ(shell, nullptr);
  EXPECT_EQ(CoreRefs(), 2);  // the library's own and ours
  EXPECT_EQ(ReleaseMelodexCore(), S_OK);
  EXPECT_EQ(CoreRefs(), 1);
}

// Without the client library each request asks again, and each failed ask writes the load's and the getter's
// assertion lines: two lines per call, as many calls as many pairs.
TEST(InterfaceGettersWithoutClient, EachDeviceIdAskLogsTheLoadAndTheGetterLine) {
  SetInterfaceLibraryFolderForTesting(EmptyFolder(false));
  LogCapture log;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(GetGUID(), L"");
  std::vector<std::wstring> lines = log.Texts();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_NE(lines[i].find(L"line:38, operation:hInstance"), std::wstring::npos) << lines[i];
    EXPECT_NE(lines[i + 1].find(L"line:251, operation:SUCCEEDED(hr)"), std::wstring::npos) << lines[i + 1];
  }
  SetInterfaceLibraryFolderForTesting(L"");
}

TEST(InterfaceGettersWithoutClient, NothingLoadsAndNothingIsCached) {
  SetInterfaceLibraryFolderForTesting(EmptyFolder(false));
  EXPECT_EQ(GetCommonHwnd(nullptr), nullptr);
  EXPECT_EQ(ReleaseMelodexCore(), S_OK);
  EXPECT_EQ(GetMelodexCore(), E_FAIL);
  EXPECT_EQ(GetGUID(), L"");
  EXPECT_EQ(GetGUID(), L"");
  EXPECT_EQ(GetMainPlayerSafeHwnd(), nullptr);
  ICantixApiCli* cli = nullptr;
  EXPECT_EQ(GetIZLApiCli(&cli), E_FAIL);
  ICantixApiCli* borrowed = nullptr;
  EXPECT_EQ(Cantix::GetICantixApiCli(&borrowed), E_FAIL);
  EXPECT_EQ(borrowed, nullptr);
  // With only the bridge there, each call makes a new bridge client.
  SetInterfaceLibraryFolderForTesting(EmptyFolder(true));
  ICantixApiCli* a = nullptr;
  ICantixApiCli* b = nullptr;
  ASSERT_EQ(GetIZLApiCli(&a), S_OK);
  ASSERT_EQ(GetIZLApiCli(&b), S_OK);
  EXPECT_NE(a, b);
  a->Release();
  b->Release();
  SetInterfaceLibraryFolderForTesting(L"");
}
