#pragma once
// Test support of the main window's pages: a page frame that records what the window does with it, the text of a
// page command, and the fixtures of the UI engine on the fake clock, without and with the service's stand-in.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>

#include <memory>
#include <vector>

#include <windows/PageFrameSeam.h>

#include "SongRoadSupport.h"

namespace pagetest {

struct PageLog {
  std::vector<CStringW> opened;
  // "function(argument)" for page functions, "callback=answer" for answers.
  std::vector<CStringW> calls;
  bool shown = true;
};

class FakeFrame : public IPageFrameSeam {
 public:
  FakeFrame(PageLog* log, int id) : log_(log), id_(id) {}
  int GetIdentifier() const override { return id_; }
  void OpenUrl(const CStringW& url) override { log_->opened.push_back(url); }
  void ExecJScript(const CStringW& f, const CStringW& a) override { log_->calls.push_back(f + L"(" + a + L")"); }
  void CallBack(const CStringW& c, const CStringW& a) override { log_->calls.push_back(c + L"=" + a); }
  void Show(bool shown) override { log_->shown = shown; }

 private:
  PageLog* log_;
  int id_;
};

inline CStringW Command(const wchar_t* name, const wchar_t* data = L"{}", const wchar_t* callback = L"cb") {
  CStringW text;
  text.Format(
      L"{\"cmd\":{\"value\":\"1074\",\"version\":\"1\",\"subcmd\":{\"value\":\"%s\",\"callback\":\"%s\","
      L"\"data\":%s}}}",
      name, callback, data);
  return text;
}

// The engine booted on a fake clock, with its test driver: what the fixtures below share.
class FakeClockEngine {
 protected:
  // Fails the test (fatally) when the engine does not boot.
  void StartEngine() {
    clock_ = &win::InstallManualClock(1000);
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
  }
  // The real clock comes back once the engine is gone, for the suites that run after.
  void StopEngine() {
    driver_.reset();
    engine_.reset();
    win::SetClock(nullptr);
  }
  hb::test::Driver& D() { return *driver_; }

  win::ManualClock* clock_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
};

class EngineTest : public ::testing::Test, protected FakeClockEngine {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};

// The service's stand-in, then the engine; the real clock comes back once the engine is gone. Derived fixtures
// drop their windows first.
class ServiceEngineTest : public songroad_test::ServiceTest, protected FakeClockEngine {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (!HasFatalFailure())
      StartEngine();
  }
  void TearDown() override {
    StopEngine();
    win::SetClock(nullptr);
    ServiceTest::TearDown();
  }
};

}  // namespace pagetest
