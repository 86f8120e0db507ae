#pragma once
// The fixture of the engine's tests: the fake clock, the booted engine, the driver, and layouts built from text.
#include <HB/HB.h>
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/text.h>
#include <win/window.h>

#include <memory>
#include <string>

#include "plugin/TestPlugin.h"
#include "testing/TestHome.h"

namespace hbtest {

class HBTest : public ::testing::Test {
 public:
  void SetUp() override {
    clock_ = &win::InstallManualClock(1000);
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
  }
  void TearDown() override {
    driver_.reset();
    engine_.reset();
  }

  // A window from layout text, shown and pumped; null (with a failure) when it cannot be built.
  HWND Show(const std::wstring& xtml, IHBWin** out = nullptr) {
    CComPtr<IHBElement> root;
    HRESULT hr = Util::HB::RawCreateHBElementByXtml(xtml.c_str(), &root, nullptr, nullptr, 1);
    EXPECT_EQ(S_OK, hr) << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComQIPtr<IHBWin> win(root.p);
    if (!win)
      return nullptr;
    HWND h = nullptr;
    win->get_hWnd(&h);
    win->ShowWindow(SW_SHOW);
    driver_->Pump();
    if (out)
      *out = win.Detach();
    return h;
  }
  hb::test::Driver& D() { return *driver_; }

  // Registers the test plug-in control under HKEY_CLASSES_ROOT.
  static void RegisterPlugin() {
    std::wstring path = win::Utf8ToWide(vocora::testing::ProgramDir() + "/HBTestPlugin.so");
    std::wstring key = L"CLSID\\" + win::GuidToString(CLSID_HBTestPlugin) + L"\\InprocServer32";
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   DWORD((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  // The plug-in's shared log (appending `append` first); `clear` empties it afterwards.
  static std::wstring PluginLog(const wchar_t* append = nullptr, bool clear = false) {
    std::wstring path = win::Utf8ToWide(vocora::testing::ProgramDir() + "/HBTestPlugin.so");
    HMODULE m = LoadLibraryW(path.c_str());
    auto fn = m ? reinterpret_cast<const wchar_t* (*)(const wchar_t*, int)>(GetProcAddress(m, "HBTestPlugin_Log"))
                : nullptr;
    return fn ? fn(append, clear ? 1 : 0) : L"(no plug-in)";
  }

  win::ManualClock* clock_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
};

}  // namespace hbtest
