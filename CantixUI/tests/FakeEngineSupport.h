#pragma once
// Test support of the web windows on the fake browser engine: the service's stand-in, the UI engine on a fake
// clock with its driver, the page bridge (page commands reach the windows as host events), and what the fake
// engine was asked: navigations, scripts run on a page, commands sent from a page.
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixInterface_Common.h>
#include <HB/TestDriver.h>
#include <HBHost/CantixStartup.h>
#include <gtest/gtest.h>
#include <jrclient/FakeEngine.h>
#include <stdlib.h>
#include <win/clock.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PageTestSupport.h"
#include "SongRoadSupport.h"

namespace pagetest {

class FakeEngineTest : public ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    if (HasFatalFailure())
      return;
    SetInterfaceLibraryFolderForTesting(L"");
    setenv("VOCORA_JRCLIENT", "fake", 1);
    jrclient::FakeEngine::Instance().Reset();
    CIECompProxy::ResetProcessStateForTesting();
    ASSERT_TRUE(CCantixCommandLineInfo::GetInstance()->Init());
  }
  // Derived fixtures drop their windows first.
  void TearDown() override {
    if (driver_)
      driver_->Pump();
    CCantixCommandLineInfo::GetInstance()->Release();
    unsetenv("VOCORA_JRCLIENT");
    ServiceEngineTest::TearDown();
  }

  static std::vector<std::wstring> CallsWith(const std::wstring& part) {
    std::vector<std::wstring> out;
    for (const std::wstring& c : jrclient::FakeEngine::Instance().Calls())
      if (c.find(part) != std::wstring::npos)
        out.push_back(c);
    return out;
  }
  // Pumps until `done` or pumpLimitMs_ of real time (the bridge delivers from another thread).
  bool PumpUntil(const std::function<bool()>& done) {
    return songroad_test::PumpUntil([&] {
      driver_->Pump();
      return done();
    }, pumpLimitMs_);
  }
  // The newest page.
  static IWebPageHost* Page() {
    const std::vector<IWebPageHost*> hosts = jrclient::FakeEngine::Instance().Hosts();
    return hosts.empty() ? nullptr : hosts.back();
  }
  static bool RanScript(const std::wstring& part) {
    if (!Page())
      return false;
    for (const std::wstring& s : jrclient::FakeEngine::Instance().Scripts(Page()))
      if (s.find(part) != std::wstring::npos)
        return true;
    return false;
  }
  // The newest page sends a page command of the client's family.
  static void PageSends(const std::wstring& name, const std::wstring& callback = L"") {
    jrclient::FakeEngine::Instance().PageCalls(
        Page(), L"external", L"ClientInterfaceForWeb",
        L"{\"cmd\":{\"value\":\"1074\",\"subcmd\":{\"value\":\"" + name + L"\",\"callback\":\"" + callback +
            L"\",\"data\":{}}}}",
        L"0");
  }

  int pumpLimitMs_ = 5000;
};

}  // namespace pagetest
