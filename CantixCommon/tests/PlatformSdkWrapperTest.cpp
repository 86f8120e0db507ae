/*
 * Wrapper objects for system and outside libraries are requested by type number, used through
 * their interface and given back with Release. The factory returns void*, so the interface in the
 * cast has to match the number requested. The tests check that requests share one object which
 * outlives its uses, and that an absent library or function yields a default value instead of a
 * failed request.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <CantixCommon/PlatformSdkWrapper.h>
#include <win/process.h>
#include <win/sync.h>

#include "platformsdkwrapper/ModuleCache.h"

namespace {

TEST(PlatformSdkWrapper, UnknownTypesGiveNull) {
  // 12 and 14 give null just like -1 and 1000, so a caller has to check the result whatever number
  // it passes.
  for (int t : {12, 14, -1, 1000})
    EXPECT_EQ(nullptr, melodex::CreatePltfrmSdkItf(static_cast<melodex::PlatformSdkType>(t))) << t;
}

TEST(PlatformSdkWrapper, ConcurrentRequestsShareOneObject) {
  // Sized up front so that each thread writes its own element without a lock; the joins come
  // before any element is read.
  std::vector<void*> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_JgImage); });
  for (auto& t : threads)
    t.join();
  for (void* p : got) {
    EXPECT_EQ(got[0], p);
    // Every request counts as a use, so the shared object is released eight times.
    static_cast<melodex::IJgImageDll*>(p)->Release();
  }
  ASSERT_NE(nullptr, got[0]);
}

TEST(PlatformSdkWrapper, RequestAfterEveryUseWasGivenBackGetsTheSameObject) {
  auto* first = static_cast<melodex::ICOMCTL32Dll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Comctl32));
  ASSERT_NE(nullptr, first);
  first->Release();
  for (int i = 0; i < 3; ++i) {
    auto* again = static_cast<melodex::ICOMCTL32Dll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Comctl32));
    EXPECT_EQ(first, again);
    again->Release();
  }
}

TEST(PlatformSdkWrapper, ReleaseReturnsModuleObjectCount) {
  auto* a = static_cast<melodex::IPsApiDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_PsApi));
  auto* b = static_cast<melodex::IVersionDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Version));
  // Release returns a count for the whole module, not for one object. If releasing b leaves n,
  // releasing a must leave n - 1, although they are different objects.
  LONG afterB = b->Release();
  EXPECT_EQ(afterB - 1, a->Release());
  EXPECT_NE(nullptr, a->GetModuleInstance());
}

TEST(PlatformSdkWrapper, AbsentOutsideLibraryIsLookedForOnce) {
  auto* orb = static_cast<melodex::IOrbIOStubDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_OrbIOStub));
  ASSERT_NE(nullptr, orb);
  // The count is taken after the object is created, so just the calls below can raise it. Three
  // calls add one attempt, as the failed load is remembered. This needs the library to be untried
  // in this process; an earlier try would leave the count unchanged.
  long before = melodex::sdk::LoadAttempts();
  EXPECT_EQ(0u, orb->orbCreateStub(1, 2));
  orb->orbDeleteStub(1);
  EXPECT_EQ(0u, orb->orbCreateStub(3, 4));
  EXPECT_EQ(before + 1, melodex::sdk::LoadAttempts());
  orb->Release();
}

TEST(PlatformSdkWrapper, MissingSystemFunctionsGiveDefaults) {
  auto* shl = static_cast<melodex::IShlwapiDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Shlwapi));
  // The wrapper exists even when the function behind it does not; the call then returns E_FAIL, or
  // FALSE for TransparentBlt below.
  void* out = nullptr;
  EXPECT_EQ(E_FAIL, shl->IUnknown_QueryService(nullptr, GUID{}, GUID{}, &out));
  shl->Release();
  auto* img = static_cast<melodex::IMSImg32Dll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_MSImg32));
  EXPECT_FALSE(img->TransparentBlt(nullptr, 0, 0, 1, 1, nullptr, 0, 0, 1, 1, 0));
  img->Release();
  // A library that has some of its functions: the present one still works.
  auto* cc = static_cast<melodex::ICOMCTL32Dll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Comctl32));
  // The structure carries its own size, which the Win32 call expects to be filled in beforehand.
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), 0xFF};
  EXPECT_TRUE(cc->InitCommonControlsEx(&init));
  cc->Release();
}

TEST(PlatformSdkWrapper, ProcessStatusNamesThisProgram) {
  auto* ps = static_cast<melodex::IPsApiDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_PsApi));
  ASSERT_NE(nullptr, ps);
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  ASSERT_NE(nullptr, self);
  HMODULE modules[4];
  DWORD needed = 0;
  ASSERT_TRUE(ps->EnumProcessModules(self, modules, sizeof modules, &needed));
  // The size comes back in bytes: one handle's worth means one module, though the array has room
  // for four.
  EXPECT_EQ(sizeof(HMODULE), needed);
  WCHAR name[520];
  ASSERT_GT(ps->GetModuleBaseNameW(self, modules[0], name, 520), 0u);
  EXPECT_STREQ(L"CantixCommon_tests", name);
  ASSERT_GT(ps->GetModuleFileNameExW(self, modules[0], name, 520), 0u);
  EXPECT_NE(nullptr, wcsstr(name, L"/CantixCommon_tests"));
  DWORD ids[4096];
  DWORD bytes = 0;
  ASSERT_TRUE(ps->EnumProcesses(ids, sizeof ids, &bytes));
  bool found = false;
  // EnumProcesses also reports bytes, so 40 bytes would be 10 ids.
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i)
    found = found || ids[i] == GetCurrentProcessId();
  EXPECT_TRUE(found);
  CloseHandle(self);
  ps->Release();
}

}  // namespace
