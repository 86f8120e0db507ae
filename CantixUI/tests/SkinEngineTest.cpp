/*
 * Boots the skin engine, uses it and takes it down again within one process. InitSkinEngine hands
 * out the core center, after which objects can be created through the registered factory, and
 * ExitSkinEngine gives the center back and sets the pointer to null. The fixture names the current
 * thread as main and logic thread before a test boots, and exits afterwards so that the next test
 * can boot afresh.
 */
#include <Common/Boot.h>
#include <Common/FS.h>
#include <Common/NVObject.h>
#include <HBHost/SkinEngine.h>
#include <gtest/gtest.h>
#include <win/thread.h>
#include <win/window.h>

#include <string>

#include "testing/UiTestEnvironment.h"

namespace {

struct ICounterForBoot : public IUnknown {};
VOCORA_DECLARE_INTERFACE_IID(ICounterForBoot, "{3F1D2C4B-6A59-4E87-9B10-2C3D4E5F6A7B}")
inline constexpr GUID CLSID_CounterForBoot = win::GuidFromLiteral("{4A2E3D5C-7B6A-4F98-8C21-3D4E5F6A7B8C}");

class Counter final : public Util::Com::TObject<ICounterForBoot> {};

// Release drops the creator's own reference: after a successful QueryInterface the caller's
// reference keeps the object alive, after a failed one the object goes here.
HRESULT MakeCounter(REFIID iid, void** out) {
  auto* c = new Counter;
  const HRESULT hr = c->QueryInterface(iid, out);
  c->Release();
  return hr;
}

class SkinEngine : public ::testing::Test {
 protected:
  void SetUp() override { Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId()); }
  void TearDown() override { ExitSkinEngine(&center); }
  INVCoreCenter* center = nullptr;
};

}  // namespace

TEST_F(SkinEngine, TheBuiltPackageBootsWithSysrootAtTheProgramFolderAndExitUndoesIt) {
  ASSERT_NO_THROW(InitSkinEngine(&center));
  ASSERT_NE(center, nullptr);
  EXPECT_TRUE(FS::IsFileExist(L"sysroot:Vocora.tpc")) << "sysroot: is the program folder";
  WNDCLASSEXW tooltip{sizeof(tooltip)};
  EXPECT_TRUE(GetClassInfoExW(nullptr, L"tooltips_class32", &tooltip)) << "the common controls are registered";
  INVCore* core = nullptr;
  ASSERT_EQ(Util::Core::GetPlatformCore(&core), S_OK);
  EXPECT_EQ(core->GetCustomObjectFactory(), static_cast<PFNNVCREATEOBJECT>(Util::Core::CreateObject));
  core->Release();
  Util::Core::RegisterObjectClass(CLSID_CounterForBoot, &MakeCounter);
  void* made = nullptr;
  EXPECT_TRUE(Util::Core::CreateObject(CLSID_CounterForBoot, IID_ICounterForBoot, &made));
  ASSERT_NE(made, nullptr);
  static_cast<IUnknown*>(made)->Release();

  ExitSkinEngine(&center);
  EXPECT_EQ(center, nullptr);
  EXPECT_TRUE(FAILED(Util::Core::GetPlatformCore(&core)));
  // Starts as a non-null value to show that a failed creation clears the out pointer.
  made = reinterpret_cast<void*>(1);
  EXPECT_FALSE(Util::Core::CreateObject(CLSID_CounterForBoot, IID_ICounterForBoot, &made)) << "no core, no object";
  EXPECT_EQ(made, nullptr);
  Util::Core::UnregisterObjectClass(CLSID_CounterForBoot);
  ExitSkinEngine(&center);  // twice, and with nothing left: harmless
  ExitSkinEngine(nullptr);
}

TEST_F(SkinEngine, AStepThatFailsThrowsItsTextAndLeavesTheCenterToExit) {
  ASSERT_NO_THROW(InitSkinEngine(&center));
  INVCoreCenter* second = nullptr;
  const wchar_t* thrown = nullptr;
  try {
    InitSkinEngine(&second);  // booted already
  } catch (const wchar_t* text) {
    thrown = text;
  }
  ASSERT_NE(thrown, nullptr);
  EXPECT_STREQ(thrown, L"InitPlatform faild!");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_INITIALIZED));
  EXPECT_EQ(second, center) << "one core center per process";
  // The refused boot still handed out a counted reference to the shared center. The fixture exits
  // through its own pointer only, so this one is released here.
  second->Release();
}
