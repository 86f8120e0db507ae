#pragma once
// The fixture of the layer's tests: the fake clock, the booted engine and the driver; the log lines and engine
// assertions of each test; layouts from text and from the test layouts folder.
#include <CantixCommon/LogSinkForTest.h>
#include <CantixInterface_Common.h>
#include <Common/NVAssert.h>
#include <HB/HB.h>
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>
#include <win/text.h>
#include <win/window.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/TestHome.h"

namespace hbwtest {

class WrapperTest : public ::testing::Test {
 public:
  void SetUp() override {
    // No client library beside these tests: the client's main window is none.
    SetInterfaceLibraryFolderForTesting(win::Utf8ToWide(vocora::testing::MakeTempDir("nolib")));
    win::SetVirtualScreen({});
    clock_ = &win::InstallManualClock(1000);
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
    melodex::SetLogSinkForTest([this](unsigned long level, const std::wstring& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
    Util::Debug::SetAssertHook(
        [](LPCWSTR expression, LPCWSTR, int, void* self) {
          auto* t = static_cast<WrapperTest*>(self);
          std::lock_guard<std::mutex> hold(t->lock_);
          t->asserts_.push_back(expression ? expression : L"");
        },
        this);
  }
  void TearDown() override {
    Util::Debug::SetAssertHook(nullptr, nullptr);
    melodex::SetLogSinkForTest({});
    driver_.reset();
    engine_.reset();
    win::SetVirtualScreen({});
  }

  hb::test::Driver& D() { return *driver_; }

  // Log lines and assertions since the last Take.
  std::vector<std::wstring> TakeLines() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(lines_, {});
  }
  std::vector<std::wstring> TakeAsserts() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(asserts_, {});
  }
  static int CountWith(const std::vector<std::wstring>& lines, const std::wstring& part) {
    int n = 0;
    for (auto& l : lines)
      n += l.find(part) != std::wstring::npos;
    return n;
  }

  // A top-level element from layout text (not shown).
  static CComPtr<IHBElement> Build(const std::wstring& xtml) {
    CComPtr<IHBElement> root;
    EXPECT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(xtml.c_str(), &root, nullptr, nullptr, 1))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    return root;
  }
  // A reference to a layout of the test layouts folder: "TestWindows.xml|Plain".
  static std::wstring TestLayout(const std::wstring& fileAndName) {
    return L"OSRoot:" + win::Utf8ToWide(HBWRAPPER_TEST_XTML) + L"/" + fileAndName;
  }
  static HWND HwndOf(IHBElement* e) {
    CComQIPtr<IHBWin> w(e);
    HWND h = nullptr;
    if (w)
      w->get_hWnd(&h);
    return h;
  }

  win::ManualClock* clock_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
  std::mutex lock_;
  std::vector<std::wstring> lines_;
  std::vector<std::wstring> asserts_;
};

// A test with one shown window of the test layouts, destroyed at the end.
class LayoutWindowTest : public WrapperTest {
 public:
  void TearDown() override {
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  // Opens "File.xml|Name" of the test layouts, shown, with the engine's work done.
  void OpenWindow(const std::wstring& fileAndName) {
    ASSERT_EQ(S_OK,
              Util::HB::RawCreateHBElementByXtml(TestLayout(fileAndName).c_str(), &window_, nullptr, nullptr, 0));
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
  }
  CComPtr<IHBElement> window_;
};

}  // namespace hbwtest
