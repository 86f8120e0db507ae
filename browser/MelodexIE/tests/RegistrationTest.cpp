// The host's registration as its server module writes and removes it, and a class activated from what it wrote.
#include <gtest/gtest.h>

#include <string>

#include <MelodexIE/HtmlBrowser.h>
#include <win/localserver.h>
#include <win/registry.h>
#include <win/text.h>

#include "src/server/Registration.h"
#include "testing/TestHome.h"

namespace {

// The value's text; "-" when the key is missing, "(key)" when the key is there without that value.
std::wstring Value(const std::wstring& key, const wchar_t* name) {
  // Opening the key first is what tells a missing key from a missing value, since RegGetValueW
  // fails in both cases.
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return L"-";
  RegCloseKey(k);
  wchar_t text[1024] = {};
  // The size is in bytes, not characters. A longer value makes the read fail and would show up as
  // "(key)".
  DWORD size = sizeof(text);
  // A null name reads the key's default value. The flag admits only REG_SZ, so a value of another
  // type also comes back as "(key)".
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return L"(key)";
  return text;
}

// Stands in for both class objects, because the module needs a factory for each class even though
// the runs here only write and remove keys.
class NoObjects : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = this;
    return S_OK;
  }
  // The counts are fixed because the factory is a static object: no Release may ever delete it.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

TEST(HtmlBrowserRegistration, ServerModuleSwitchesWriteAndRemoveEveryKey) {
  const std::wstring exe = L"/opt/Vocora Player/MelodexIE";
  static NoObjects factory;
  // The callback ignores its second flag, so the per-user switches must leave the same keys as the
  // plain ones. It holds exe by reference, so exe has to outlive every run of the module.
  win::ExeServerModule module({{melodex::CLSID_HtmlBrowser, &factory}, {melodex::CLSID_HtmlBrowserHost, &factory}},
                              [&](bool add, bool) { return melodex::RegisterHtmlBrowserServer(add, exe); });

  const std::wstring browser = L"CLSID\\{13F4A66F-8967-475E-9D97-9CB14ADB4485}";
  const std::wstring host = L"CLSID\\{F5DD8B72-4985-4A2F-A143-B56A791AB9EF}";
  const std::wstring lib = L"TypeLib\\{725D6537-7552-40A1-BFF5-0E479A31CF00}\\1.0";
  const std::wstring appId = L"{5195F549-6594-43E8-952B-0AA15E5F4B1B}";
  // A null name means the key's default value, and an expected "(key)" means that the key must
  // exist without one. The path of exe has a space in it, which shows that LocalServer32 is
  // written in quotes while the win32 key of the type library holds the bare path.
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } keys[] = {
      {L"AppID\\" + appId, nullptr, L"OKRA_HtmlBrowser"},
      {L"AppID\\OKRA_HtmlBrowser.EXE", L"AppID", appId},
      {browser, nullptr, L"HtmlBrowser Class"},
      {browser, L"AppID", appId},
      {browser + L"\\LocalServer32", nullptr, L"\"" + exe + L"\""},
      {browser + L"\\Programmable", nullptr, L"(key)"},
      {browser + L"\\TypeLib", nullptr, L"{725D6537-7552-40A1-BFF5-0E479A31CF00}"},
      {browser + L"\\ProgID", nullptr, L"OKRA_HtmlBrowser.HtmlBrowser.1"},
      {browser + L"\\VersionIndependentProgID", nullptr, L"OKRA_HtmlBrowser.HtmlBrowser"},
      {L"OKRA_HtmlBrowser.HtmlBrowser.1\\CLSID", nullptr, L"{13F4A66F-8967-475E-9D97-9CB14ADB4485}"},
      {L"OKRA_HtmlBrowser.HtmlBrowser\\CurVer", nullptr, L"OKRA_HtmlBrowser.HtmlBrowser.1"},
      {L"OKRA_HtmlBrowser.HtmlBrowser", nullptr, L"HtmlBrowser Class"},
      {host, nullptr, L"HtmlBrowserHost Class"},
      {host, L"AppID", appId},
      {host + L"\\LocalServer32", nullptr, L"\"" + exe + L"\""},
      {host + L"\\Programmable", nullptr, L"(key)"},
      {host + L"\\TypeLib", nullptr, L"{725D6537-7552-40A1-BFF5-0E479A31CF00}"},
      {L"OKRA_HtmlBrowser.HtmlBrowserHost.1\\CLSID", nullptr, L"{F5DD8B72-4985-4A2F-A143-B56A791AB9EF}"},
      {L"OKRA_HtmlBrowser.HtmlBrowserHost\\CLSID", nullptr, L"{F5DD8B72-4985-4A2F-A143-B56A791AB9EF}"},
      {lib, nullptr, L"OKRA_HtmlBrowserLib"},
      {lib + L"\\0\\win32", nullptr, exe},
      {lib + L"\\HELPDIR", nullptr, L"/opt/Vocora Player"},
  };
  // The order matters, as each run starts from the keys the run before left. The second
  // -UnregServer finds nothing to remove and must still succeed. The lines also mix "/" with "-"
  // and upper with lower case, so the switches have to match in any of these forms.
  const struct {
    const wchar_t* line;
    bool registered;
  } runs[] = {{L"MelodexIE /regserver", true},
              {L"MelodexIE -UnregServer", false},
              {L"MelodexIE -UnregServer", false},
              {L"MelodexIE /RegServerPerUser", true},
              {L"MelodexIE /UNREGSERVERPERUSER", false}};
  for (const auto& run : runs) {
    SCOPED_TRACE(win::WideToUtf8(run.line));
    EXPECT_EQ(module.Run(run.line), S_OK) << "removing what is gone counts as done";
    for (const auto& k : keys) {
      SCOPED_TRACE(win::WideToUtf8(k.key));
      // After a removal each entry must read "-", not "(key)": the key itself has to be gone, not
      // just its value. For example, Programmable goes from "(key)" after /regserver to "-" after
      // -UnregServer.
      EXPECT_EQ(Value(k.key, k.name), run.registered ? k.value : L"-");
    }
  }
}

TEST(HtmlBrowserRegistration, WhatItWritesStartsTheServer) {
  // Both variables are set before the activation below, so that a server process started from here
  // can inherit them.
  setenv("VOCORA_LOCAL_SERVER_IDLE_MS", "200", 1);
  setenv("VOCORA_LOCAL_SERVER_PAUSE_MS", "50", 1);
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  std::string dir = vocora::testing::ProgramDir();
  ASSERT_EQ(
      melodex::RegisterHtmlBrowserServer(true, std::wstring(dir.begin(), dir.end()) + L"/htmlbrowser_test_server"),
      S_OK);
  IDispatch* d = nullptr;
  // The result is only expected but the pointer is asserted, so a failed activation ends the test
  // before Release is called on null.
  EXPECT_EQ(CoCreateInstance(melodex::CLSID_HtmlBrowserHost, nullptr, CLSCTX_ALL, IID_IDispatch,
                             reinterpret_cast<void**>(&d)),
            S_OK);
  ASSERT_NE(d, nullptr);
  d->Release();
  ASSERT_EQ(melodex::RegisterHtmlBrowserServer(false, L""), S_OK);
  // Cleared because it still holds the address of the released object, which would make the null
  // check at the end meaningless.
  d = nullptr;
  // Asks for the other class than the one activated above: a single removal has to take away both
  // registrations.
  EXPECT_EQ(
      CoCreateInstance(melodex::CLSID_HtmlBrowser, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d)),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(d, nullptr);
  CoUninitialize();
}

}  // namespace
