// The global getters of the common library against the real client library, bridge and login library, all
// loaded from the program folder as the client loads them.
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/ZLFileApi.h>
#include <CantixLogin/LoginHost.h>
#include <HBHost/CantixUIGuids.h>
#include <HBHost/ClientWindows.h>
#include <gtest/gtest.h>
#include <testing/TestHome.h>
#include <win/com.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "CantixHost/CCantixUICore.h"
#include "CantixInterface_Common.h"
#include "LogCapture.h"

namespace {

std::wstring ClientFile() {
  return win::Utf8ToWide(vocora::testing::ProgramDir() + "/CantixUI.dll");
}

// Attach takes over the reference the creation gave without adding another, so the reference
// counts measured below stay exact. A failed creation gives an empty holder.
CComPtr<ICantixUICore> Core() {
  ICantixUICore* core = nullptr;
  ZL::CreateObjectFromFile(ClientFile().c_str(), nullptr, CLSID_CantixUICore, IID_ICantixUICore,
                           reinterpret_cast<void**>(&core));
  CComPtr<ICantixUICore> held;
  held.Attach(core);
  return held;
}

// A plain top-level window of this thread.
HWND MakeWindow(const wchar_t* title) {
  // A window class name can be registered once per process, so the result is kept and later calls
  // reuse it; after a failure the function gives null.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"CantixUITestWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? CreateWindowExW(0, L"CantixUITestWindow", title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr)
                    : nullptr;
}

// Clears the window handles kept by the client when the scope ends, also when an ASSERT leaves the
// test early. Otherwise later tests would find handles of destroyed windows, and the check that no
// main window is set yet would fail.
struct NamedWindows {
  ~NamedWindows() {
    ClientWindows::SetMainWnd(nullptr);
    ClientWindows::SetRecordSongWnd(nullptr);
  }
};

}  // namespace

TEST(UICore, EveryCreationGivesTheOneCoreAndTheLibraryKeepsItsReference) {
  CComPtr<ICantixUICore> a = Core();
  CComPtr<ICantixUICore> b = Core();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.p, b.p);
  // Reads the count without changing it: what Release returns after a matching AddRef is the
  // number held before.
  auto refs = [&] {
    a->AddRef();
    return a->Release();
  };
  // An earlier test may have left the getters holding the core, and that reference must not be
  // part of base.
  ReleaseMelodexCore();
  const ULONG base = refs();  // the library's own, a's and b's
  EXPECT_GE(base, 3u);
  ASSERT_EQ(GetMelodexCore(), S_OK);
  EXPECT_EQ(refs(), base + 1) << "the getters hold one reference";
  ASSERT_EQ(GetMelodexCore(), S_OK);
  EXPECT_EQ(refs(), base + 1) << "and load the core once";
  void* block = nullptr;
  ASSERT_EQ(GetGlobalInterface(&block), S_OK);
  EXPECT_EQ(block, ClientWindows::GetGlobalData());
  EXPECT_EQ(refs(), base + 1);
  // The getters' reference goes, the object stays: the library holds one of its own.
  EXPECT_EQ(ReleaseMelodexCore(), S_OK);
  EXPECT_EQ(refs(), base);
  // With nothing left to give back, the call still succeeds and takes no one else's reference.
  EXPECT_EQ(ReleaseMelodexCore(), S_OK);
  EXPECT_EQ(refs(), base);
  ASSERT_EQ(GetMelodexCore(), S_OK);
  EXPECT_EQ(Core().p, a.p);

  // A non-null start value shows that the failed creation sets the result to null.
  void* none = reinterpret_cast<void*>(1);
  const GUID unknown = win::GuidFromLiteral("{0BADC0DE-0000-4000-8000-000000000002}");
  EXPECT_EQ(ZL::CreateObjectFromFile(ClientFile().c_str(), nullptr, unknown, IID_IUnknown, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(a->CheckPointer(nullptr), E_POINTER);
  EXPECT_EQ(a->CheckPointer(&none), S_OK);
  EXPECT_EQ(a->Nop(), S_OK);
  EXPECT_EQ(a->AlwaysFails(), E_FAIL);
}

TEST(UICore, HostsAreMadeOnceAndQueriedForTheirInterfaces) {
  IHBHost* host1 = nullptr;
  IHBHost* host2 = nullptr;
  ASSERT_EQ(GetIHBHost(&host1), S_OK);
  ASSERT_EQ(GetIHBHost(&host2), S_OK);
  EXPECT_EQ(host1, host2) << "the core keeps its host";
  // Both calls returned a reference although the pointers are equal, so two releases are due.
  host1->Release();
  host2->Release();

  ILoginHost* login = nullptr;
  ASSERT_EQ(GetILoginHost(&login), S_OK);
  ASSERT_NE(login, nullptr);
  CantixLoginRecord before{}, after{};
  auto record = reinterpret_cast<PFNCANTIXLOGINGETRECORD>(
      GetProcAddress(LoadLibraryW(L"CantixLogin.dll"), "CantixLogin_GetRecord"));
  ASSERT_NE(record, nullptr);
  // The counter may already have moved, so the case compares the difference across OnExit and not
  // an absolute number.
  record(&before);
  EXPECT_EQ(login->OnExit(1), S_OK);
  record(&after);
  EXPECT_EQ(after.exitCalls, before.exitCalls + 1) << "the login library beside the program answered";
  login->Release();

  ICantixApiCli* cli1 = nullptr;
  ICantixApiCli* cli2 = nullptr;
  ASSERT_EQ(GetIZLApiCli(&cli1), S_OK);
  ASSERT_EQ(GetIZLApiCli(&cli2), S_OK);
  EXPECT_EQ(cli1, cli2) << "the core keeps its bridge client";
  EXPECT_EQ(cli1->FakeAsyncXmlCmd(1, nullptr), E_FAIL) << "the real bridge: no bridge window here";
  cli1->Release();
  cli2->Release();

  // The shell host comes from the library's own file, once.
  IShellHost* shell1 = nullptr;
  IShellHost* shell2 = nullptr;
  ASSERT_EQ(GetIShellHost(&shell1), S_OK);
  ASSERT_EQ(GetIShellHost(&shell2), S_OK);
  ASSERT_TRUE(shell1);
  EXPECT_EQ(shell1, shell2) << "the core keeps its shell host";
  shell1->Release();
  shell2->Release();
}

TEST(UICore, NamedWindowsComeFromTheClientAndAnUnknownNameWritesNothing) {
  NamedWindows reset;
  CComPtr<ICantixUICore> core = Core();
  ASSERT_TRUE(core);
  EXPECT_EQ(GetMainPlayerSafeHwnd(), nullptr);
  HWND main = MakeWindow(L"main");
  HWND record = MakeWindow(L"record");
  ASSERT_TRUE(main && record);
  ClientWindows::SetMainWnd(main);
  EXPECT_EQ(GetMainPlayerSafeHwnd(), main);
  // The container and DaemonWnd lead to the same window as the main player.
  EXPECT_EQ(GetMainContainerSafeHwnd(), main);
  EXPECT_EQ(GetCommonHwnd(L"DaemonWnd"), main);
  EXPECT_EQ(ClientWindows::GetGlobalData()->hMainWnd, main);
  EXPECT_EQ(ClientWindows::GetGlobalData()->dwUIThreadId, GetCurrentThreadId());

  // A marker value tells apart two failures that both give E_FAIL: a known name without a window
  // sets the result to null, while an unknown or null name leaves it at 0x5151.
  HWND out = reinterpret_cast<HWND>(0x5151);
  EXPECT_EQ(core->GetHwndByName(&out, CComBSTR(L"RecordSongWnd"), 0), E_FAIL) << "no record dialog yet";
  EXPECT_EQ(out, nullptr);
  ClientWindows::SetRecordSongWnd(record);
  EXPECT_EQ(GetRecordDlgHwnd(), record);
  EXPECT_EQ(core->GetHwndByName(&out, CComBSTR(L"RecordSongWnd"), 0), S_OK);
  EXPECT_EQ(out, record);

  out = reinterpret_cast<HWND>(0x5151);
  EXPECT_EQ(core->GetHwndByName(&out, CComBSTR(L"WebWnd"), 0), E_FAIL);
  EXPECT_EQ(out, reinterpret_cast<HWND>(0x5151)) << "an unknown name leaves the out value alone";
  EXPECT_EQ(core->GetHwndByName(&out, nullptr, 0), E_FAIL);
  EXPECT_EQ(out, reinterpret_cast<HWND>(0x5151));
  EXPECT_EQ(core->GetHwndByName(nullptr, CComBSTR(L"MainWnd"), 0), E_POINTER);
  EXPECT_EQ(GetMainPortalSafeHwnd(), nullptr);
  DestroyWindow(main);
  DestroyWindow(record);
}

TEST(UICore, TheDeviceIdIsMadeOnceStoredAndTheSameInANewProcess) {
  CComPtr<ICantixUICore> core = Core();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->GetUdid(nullptr), E_POINTER);
  const std::wstring id = GetGUID();
  ASSERT_FALSE(id.empty());
  // The id consists of decimal digits, in spite of the getter's name.
  EXPECT_EQ(id.find_first_not_of(L"0123456789"), std::wstring::npos) << win::WideToUtf8(id);
  CComBSTR again;
  ASSERT_EQ(core->GetUdid(&again), S_OK);
  EXPECT_EQ(std::wstring(again.m_str), id);
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  wchar_t* stored = nullptr;
  // The store hands out the text, and it has to go back through FreeString of the same store once
  // the comparison has made its copy.
  ASSERT_TRUE(store->GetString(L"ServerReport_", L"local_udid", &stored));
  EXPECT_EQ(std::wstring(stored), id);
  store->FreeString(stored);

  // Has to come before the second process starts, which can find the id just when it has been
  // saved; otherwise that process could make one of its own.
  CCantixUICore::WaitForDeviceIdSave();
  setenv("VOCORA_UDID_PEER", win::WideToUtf8(id).c_str(), 1);
  EXPECT_EQ(vocora::testing::RunOwnCase("UICorePeer.SameDeviceId"), 0);
  // With the variable gone, the peer case skips itself when this process runs it in its turn.
  unsetenv("VOCORA_UDID_PEER");
}

TEST(UICorePeer, SameDeviceId) {
  const char* expected = getenv("VOCORA_UDID_PEER");
  if (!expected)
    GTEST_SKIP() << "runs only as the second process of the device id case";
  EXPECT_EQ(win::WideToUtf8(GetGUID()), expected);
}

// The network library's threads and the report thread ask for the device id while the UI thread uses the
// other getters: every caller gets the one id and the one core.
TEST(UICore, DeviceIdAndWindowsFromManyThreadsAtOnce) {
  NamedWindows reset;
  HWND main = MakeWindow(L"main");
  ClientWindows::SetMainWnd(main);
  // Fetched before the threads start, so they compete for an id that exists already and not for
  // making the first one.
  const std::wstring id = GetGUID();
  std::vector<std::thread> threads;
  // Sized in advance and not resized afterwards: a thread writes just its own slot, so no lock is
  // needed, and the slots are read once the threads are joined.
  std::vector<std::wstring> ids(6);
  std::vector<HWND> windows(6);
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        ids[i] = GetGUID();
        windows[i] = GetMainPlayerSafeHwnd();
        CComBSTR udid;
        Core()->GetUdid(&udid);
      }
    });
  for (std::thread& t : threads)
    t.join();
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], id);
    EXPECT_EQ(windows[i], main);
  }
  DestroyWindow(main);
}

TEST(UICore, RegistrationMakesTheClassesReachableThroughTheRegistryAndUnregistrationTakesThemAway) {
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(LoadLibraryW(L"CantixUI.dll"), "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(LoadLibraryW(L"CantixUI.dll"), "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  ASSERT_EQ(reg(), S_OK);
  wchar_t path[1024] = {};
  // RegGetValueW takes the size in bytes and overwrites it with the length of the value, which is
  // why it is set again before the second read.
  DWORD size = sizeof(path);
  const std::wstring key = L"CLSID\\" + win::GuidToString(CLSID_CantixUICore) + L"\\InprocServer32";
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size), ERROR_SUCCESS);
  // Both names go through the same conversion, so a full path in the registry compares equal to
  // the bare file name.
  EXPECT_EQ(win::ModuleNameToFile(path), win::ModuleNameToFile(L"CantixUI.dll"));
  wchar_t clsid[64] = {};
  size = sizeof(clsid);
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, L"CantixUI.HBHost.1\\CLSID", nullptr, RRF_RT_REG_SZ, nullptr, clsid, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(clsid), win::GuidToString(CLSID_CantixHBHost));

  CComPtr<ICantixUICore> viaRegistry;
  ASSERT_EQ(CoCreateInstance(CLSID_CantixUICore, nullptr, CLSCTX_INPROC_SERVER, IID_ICantixUICore,
                             reinterpret_cast<void**>(&viaRegistry)),
            S_OK);
  // The registry route ends at the same object as creation from the file.
  EXPECT_EQ(viaRegistry.p, Core().p);
  CComPtr<IHBHost> host;
  EXPECT_EQ(
      CoCreateInstance(CLSID_CantixHBHost, nullptr, CLSCTX_INPROC_SERVER, IID_IHBHost, reinterpret_cast<void**>(&host)),
      S_OK);
  ASSERT_EQ(unreg(), S_OK);
  CComPtr<ICantixUICore> gone;
  // The library is still loaded and viaRegistry still holds the core, so the failure comes from
  // the missing registration alone.
  EXPECT_EQ(CoCreateInstance(CLSID_CantixUICore, nullptr, CLSCTX_INPROC_SERVER, IID_ICantixUICore,
                             reinterpret_cast<void**>(&gone)),
            REGDB_E_CLASSNOTREG);
  HKEY progId = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kProgIdCantixUICore, 0, KEY_READ, &progId), ERROR_SUCCESS);
  CoUninitialize();
}
