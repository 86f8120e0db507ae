#include <gtest/gtest.h>

#include "CExternalDisp.h"
#include "CantixInterface_Common.h"

#include <testing/TestHome.h>
#include <win/module.h>
#include <win/oleauto.h>
#include <win/text.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

TEST_F(InterfaceGetters, UICoreIsTheSameObjectOnEveryCallAndReleaseGivesUpOnlyOurReference) {
  ASSERT_EQ(GetMelodexCore(), S_OK);
  EXPECT_EQ(CoreRefs(), 2);  // the library's own and ours
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(GetGlobalInterface(&first), S_OK);
  ASSERT_EQ(GetMelodexCore(), S_OK);
  ASSERT_EQ(GetGlobalInterface(&second), S_OK);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(CoreRefs(), 2);
  // Others hold the object too: releasing ours must not destroy it.
  EXPECT_EQ(ReleaseMelodexCore(), S_OK);
  EXPECT_EQ(CoreRefs(), 1);
  EXPECT_EQ(ReleaseMelodexCore(), S_OK);
  EXPECT_EQ(CoreRefs(), 1);
  ASSERT_EQ(GetMelodexCore(), S_OK);
  EXPECT_EQ(CoreRefs(), 2);
}

TEST_F(InterfaceGetters, HostsAreQueriedForTheirInterfaces) {
  IHBHost* hb = nullptr;
  ASSERT_EQ(GetIHBHost(&hb), S_OK);
  ASSERT_NE(hb, nullptr);
  hb->Release();
  ILoginHost* login = nullptr;
  ASSERT_EQ(GetILoginHost(&login), S_OK);
  ASSERT_NE(login, nullptr);
  login->Release();
  // The shell host does not answer its interface: the operation's S_OK stands, the out pointer is null.
  IShellHost* shell = reinterpret_cast<IShellHost*>(1);
  EXPECT_EQ(GetIShellHost(&shell), S_OK);
  EXPECT_EQ(shell, nullptr);
  ICantixApiCli* cli = nullptr;
  ASSERT_EQ(GetIZLApiCli(&cli), S_OK);
  ASSERT_NE(cli, nullptr);
  cli->Release();
}

TEST_F(InterfaceGetters, NamedWindowsAndDeviceId) {
  EXPECT_EQ(GetMainPlayerSafeHwnd(), reinterpret_cast<HWND>(0x1001));
  EXPECT_EQ(GetMainContainerSafeHwnd(), reinterpret_cast<HWND>(0x1001));
  EXPECT_EQ(GetRecordDlgHwnd(), reinterpret_cast<HWND>(0x1002));
  EXPECT_EQ(GetCommonHwnd(L"DaemonWnd"), reinterpret_cast<HWND>(0x1001));
  EXPECT_EQ(GetMainPortalSafeHwnd(), nullptr);
  EXPECT_EQ(GetGUID(), L"1234567890123");
  EXPECT_EQ(GetGUID(), L"1234567890123");
  EXPECT_EQ(FakeExport<long (*)()>("FakeClient_UdidCalls")(), 1);
}

// The network library's threads and the report thread ask for the device id while the main thread uses the
// other getters: the core is loaded once, the id asked once, and every caller gets it.
TEST_F(InterfaceGetters, DeviceIdAndCoreFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::wstring> ids(6);
  std::vector<HWND> windows(6);
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        ids[i] = GetGUID();
        windows[i] = GetMainPlayerSafeHwnd();
      }
    });
  for (std::thread& t : threads)
    t.join();
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], L"1234567890123");
    EXPECT_EQ(windows[i], reinterpret_cast<HWND>(0x1001));
  }
  EXPECT_EQ(CoreRefs(), 2);  // one load: the library's reference and ours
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

TEST_F(InterfaceGetters, BridgeObjectsAreCreatedOnceAndLent) {
  ICantixApiCli* first = nullptr;
  ICantixApiCli* second = nullptr;
  ASSERT_EQ(Cantix::GetICantixApiCli(&first), S_OK);
  SetInterfaceLibraryFolderForTesting(EmptyFolder(false));  // nothing is loaded the second time
  ASSERT_EQ(Cantix::GetICantixApiCli(&second), S_OK);
  EXPECT_EQ(first, second);
  SetInterfaceLibraryFolderForTesting(FakeFolder());
  ICCantixApiSvr* svr = nullptr;
  ASSERT_EQ(Cantix::GetICCantixApiSvr(&svr), S_OK);
  EXPECT_NE(svr, nullptr);
}

namespace {

struct Args {
  VARIANT v[3];
  DISPPARAMS params{};
  Args(VARIANT number, VARIANT text) {
    v[0] = number, v[1] = text;
    params.rgvarg = v;
    params.cArgs = 2;
  }
};

VARIANT I4(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

}  // namespace

TEST_F(InterfaceGetters, ExternalDispNamesAndCalls) {
  int page = 17;
  CExternalDisp disp(page);
  const wchar_t* names[] = {L"ClientInterfaceForWeb", L"NoSuchName", L"Close", L"close"};
  DISPID ids[4] = {};
  EXPECT_EQ(disp.GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], -1);
  EXPECT_EQ(ids[2], 2);
  EXPECT_EQ(ids[3], -1);
  EXPECT_EQ(disp.GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), S_OK);

  IDispatch* asDispatch = nullptr;
  ASSERT_EQ(disp.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asDispatch)), S_OK);
  EXPECT_EQ(asDispatch->Release(), 0u);  // the count reaches 0, the object lives on: its owner holds it

  CComBSTR cmd(L"<cmd id=\"1\"/>");
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = cmd;
  Args call(I4(1), text);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &call.params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(FakeExport<long (*)()>("FakeClient_LastCmdId", L"CantixApi.dll")(), 17);
  EXPECT_STREQ(FakeExport<const wchar_t* (*)()>("FakeClient_LastCmd", L"CantixApi.dll")(), L"<cmd id=\"1\"/>");

  Args log(I4(2), text);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &log.params, nullptr, nullptr, nullptr), S_OK);
  Args other(I4(3), text);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &other.params, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &call.params, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(disp.Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &call.params, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  Args three(I4(1), text);
  three.params.cArgs = 3;
  three.v[2] = I4(0);
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &three.params, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);

  // The page is outside code: a text where the number belongs, or a number where the text belongs, is refused.
  UINT argErr = 99;
  Args swapped(text, I4(1));
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &swapped.params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  Args numberTwice(I4(1), I4(1));
  EXPECT_EQ(disp.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &numberTwice.params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
}
