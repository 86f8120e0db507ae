// The page-timing stages of the way to the first login. They happen at most once per process, so each scenario
// runs in a process of its own (the peer case below) on the manual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <win/clock.h>

#include "ReportTestSupport.h"
#include "report/CReportLoginWeb.h"
#include "testing/TestHome.h"

namespace {

constexpr const char* kScenarioVariable = "VOCORA_LOGIN_WEB_SCENARIO";

// The kind-7 lists sent since the last look.
std::vector<std::vector<std::wstring>> Sent() {
  std::vector<std::vector<std::wstring>> lists;
  for (const reporttest::LibraryCall& call : reporttest::TakeLibraryCalls()) {
    if (call.job != 2 || call.type != 7)
      continue;
    lists.emplace_back();
    for (const auto& field : call.fields)
      lists.back().push_back(field.second);
  }
  return lists;
}

using Lists = std::vector<std::vector<std::wstring>>;

TEST(ReportLoginWebPeer, Scenario) {
  const char* scenario = getenv(kScenarioVariable);
  if (!scenario)
    GTEST_SKIP() << "runs only in a process of its own, started by ReportLoginWeb.EachStageOncePerProcess";
  const std::string name = scenario;
  CReportLoginWeb* report = CReportLoginWeb::GetInstance();
  if (name == "two-logins") {
    win::ManualClock& clock = win::InstallManualClock(1000);
    report->ReportClientStartStage();
    EXPECT_EQ(Sent(), (Lists{{L"1"}}));
    clock.Advance(2500);
    report->ReportCantixWebFinished();
    EXPECT_EQ(Sent(), (Lists{{L"4", L"2500"}}));
    clock.Advance(100);
    report->ReportCantixWebFinished();
    report->ReportClientStartStage();
    EXPECT_EQ(Sent(), Lists{});
  } else if (name == "scan-after-start") {
    win::ManualClock& clock = win::InstallManualClock(1000);
    report->ReportClientStartStage();
    clock.Advance(700);
    report->ReportScanLoginPageStart(5);
    EXPECT_EQ(Sent(), (Lists{{L"1"}, {L"5"}}));
    clock.Advance(300);
    report->ReportCantixWebFinished();
    report->ReportScanLoginPageStart(5);
    EXPECT_EQ(Sent(), (Lists{{L"4", L"300"}}));
  } else if (name == "tick-wrap") {
    // Started just below 2^31 ms, finished just above: not later as signed numbers, so never sent.
    win::ManualClock& clock = win::InstallManualClock(0x7FFFFF00u);
    report->ReportClientStartStage();
    clock.Advance(0x200);
    report->ReportCantixWebFinished();
    clock.Advance(5000);
    report->ReportCantixWebFinished();
    EXPECT_EQ(Sent(), (Lists{{L"1"}}));
  } else {
    FAIL() << "no scenario " << name;
  }
}

TEST(ReportLoginWeb, EachStageOncePerProcess) {
  for (const char* scenario : {"two-logins", "scan-after-start", "tick-wrap"}) {
    setenv(kScenarioVariable, scenario, 1);
    EXPECT_EQ(vocora::testing::RunOwnCase("ReportLoginWebPeer.Scenario"), 0) << scenario;
  }
  unsetenv(kScenarioVariable);
}

TEST(ReportLoginWeb, StageAndPageTimeLists) {
  reporttest::TakeLibraryCalls();
  CReportLoginWeb* report = CReportLoginWeb::GetInstance();
  report->ReportStage(5);
  report->ReportPageTime(-3);
  EXPECT_EQ(Sent(), (Lists{{L"5"}, {L"4", L"-3"}}));
}

}  // namespace
