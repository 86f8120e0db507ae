#include "ReportTestSupport.h"

#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CProtocolReport.h>
#include <CXProtocol/CXProtocol.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <win/text.h>
#include <win/window.h>

#include "report/CTalloReport.h"

namespace reporttest {

namespace {

ReportPeer* g_peer = nullptr;

// The test program ends as the client does: the statistics reporter and the report library are stopped, with
// their last requests answered, before anything static is destroyed. Left running, the report thread would
// still be sending (and logging) while the process exits, on a manual clock that nobody moves any more.
class PeerEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_peer)
      g_peer->End();
  }
};

[[maybe_unused]] ::testing::Environment* const g_peerEnd = ::testing::AddGlobalTestEnvironment(new PeerEnd);

}  // namespace

using vocora::testing::service::SeedClientConfig;
using vocora::testing::service::SeedOptions;

IStatusMgrHost* StatusManager() {
  IStatusMgrHost* manager = nullptr;
  CreateStatusMgrHost(&manager);
  GlobalCommonClass::GetInstance()->SetGlobalClass(GlobalCommonClass::kStatusMgr, manager);
  return manager;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
}

std::string Narrow(const CString& text) {
  return win::WideToUtf8(std::wstring(text.GetString(), text.GetLength()));
}

std::string Narrow(const std::wstring& text) {
  return win::WideToUtf8(text);
}

ReportPeer& ReportPeer::Get() {
  static ReportPeer* peer = g_peer = new ReportPeer;  // lives to the end: threads of the library may still post
  // A test of another part may have put the real clock back (or set the manual one elsewhere): ours again,
  // never earlier than either reading.
  if (&win::GetClock() != peer->clock_) {
    const uint64_t now = std::max(win::NowMs(), peer->clock_->NowMs());
    peer->clock_ = &win::InstallManualClock(now);
  }
  return *peer;
}

ReportPeer::ReportPeer() {
  // Before anything reads the clock, and for good: threads that waited on it never see it go back.
  clock_ = &win::InstallManualClock(win::NowMs());
  if (!service_.Start()) {
    ADD_FAILURE() << "the service stand-in did not start";
    return;
  }
  std::string error;
  if (!SeedClientConfig(service_.ports(), SeedOptions(), &error))
    ADD_FAILURE() << "seeding the client's settings: " << error;
  // The POST host's notification window belongs to this (the loading) thread, as in the client.
  ZLNetwork::IZLNetworkPost* post = nullptr;
  CreateZLNetworkPostHost(&post);
  // Made here, before their thread runs, so that Settle may read them.
  CProtocolReport::Instance();
  CProtocolBehaviorReport::Instance();
  // The logger starts here, on this thread, rather than with a first line from some thread at exit.
  melodex::WriteLog(melodex::kLogInfo, L"report tests: the service stand-in is up");
  InitReport();
  // The library's thread arms its flush timer after InitReport has returned, at a moment that a loaded machine
  // may put after the tests' first moves of the clock. Once it answers a message sent to the timer's window, it
  // is in its loop with the timer armed on our clock.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HWND timer = nullptr;
  while (!(timer = FindWindowW(L"VocoraReportTimerWnd", L"VocoraReportTimerWnd")) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (timer)
    SendMessageW(timer, WM_NULL, 0, 0);
  else
    ADD_FAILURE() << "the report library's thread made no timer window";
  QueueTechMarker();
  SetLogin();
}

void ReportPeer::End() {
  CTalloReport::GetInstance()->Stop();
  Settle();
  // The library's thread sends what it still holds before it ends.
  UninitReport();
  Settle();
}

void ReportPeer::Settle() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    Pump();
    if (CTalloReport::GetInstance()->InFlight() == 0 && CProtocolReport::Instance()->InFlight() == 0 &&
        CProtocolBehaviorReport::Instance()->InFlight() == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock_->Advance(5);
  }
  ADD_FAILURE() << "requests still on their way after 20 s: statistics " << CTalloReport::GetInstance()->InFlight()
                << ", technical " << CProtocolReport::Instance()->InFlight() << ", behaviour "
                << CProtocolBehaviorReport::Instance()->InFlight();
}

void ReportPeer::Advance(uint64_t ms) {
  Settle();
  clock_->Advance(ms);
  Pump();
}

int ReportPeer::LastSeq() {
  Json::Value all = service_.Requests(0);
  int last = 0;
  for (const Json::Value& r : all)
    last = std::max(last, r["seq"].asInt());
  return last;
}

Json::Value ReportPeer::WaitFor(const std::string& path, int since,
                                const std::function<bool(const Json::Value&)>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Json::Value found(Json::arrayValue);
  while (std::chrono::steady_clock::now() < end) {
    Pump();
    found = Json::Value(Json::arrayValue);
    for (const Json::Value& r : service_.Requests(since))
      if (r["path"].asString() == path)
        found.append(r);
    if (done(found))
      return found;
    // While the network works, the manual clock goes along with the real one: the engine's short pauses (a
    // retry waits 30 ms) follow it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clock_->Advance(10);
  }
  return found;
}

std::vector<SentItem> ReportPeer::Items(const std::string& path, int since, size_t count, const char* markerKey,
                                        const char* markerValue) {
  std::vector<SentItem> items;
  auto collect = [&](const Json::Value& requests) {
    items.clear();
    for (const Json::Value& r : requests) {
      for (const Json::Value& item : r["items"]) {
        if (item[markerKey].asString() == markerValue)
          continue;
        SentItem sent;
        for (const std::string& key : item.getMemberNames())
          sent.fields[key] = item[key].asString();
        sent.request = r;
        items.push_back(std::move(sent));
      }
    }
    return items.size() >= count;
  };
  collect(WaitFor(path, since, collect));
  return items;
}

std::vector<SentItem> ReportPeer::TechItems(int since, size_t count) {
  return Items("/fcgi-bin/fcg_pctech_report", since, count, "data1", "999");
}

std::vector<SentItem> ReportPeer::BehaviourItems(int since, size_t count) {
  return Items("/fcgi-bin/fcg_cvdc_report", since, count, "", "-");
}

std::vector<StatRecord> ReportPeer::StatRecords(int since, const std::string& endDetail, Json::Value* requests) {
  std::vector<StatRecord> records;
  auto collect = [&](const Json::Value& found) {
    records.clear();
    bool end = false;
    for (const Json::Value& r : found) {
      for (const Json::Value& rec : r["records"]) {
        StatRecord s{rec["commandid"].asString(), rec["resultcode"].asString(), rec["tmcost"].asString(),
                     rec["detail"].asString(), rec["stime"].asString()};
        if (s.detail == endDetail)
          end = true;
        else
          records.push_back(s);
      }
    }
    return end;
  };
  // The last request may overtake an earlier one on its way: the end counts once none is on its way any more.
  Json::Value found = WaitFor("/w.cgi", since, [&](const Json::Value& requests) {
    return collect(requests) && CTalloReport::GetInstance()->InFlight() == 0;
  });
  collect(found);
  if (requests)
    *requests = found;
  return records;
}

void ReportPeer::SetLogin(const std::wstring& muid) {
  IStatusMgrHost* manager = StatusManager();
  ASSERT_NE(manager, nullptr);
  UserLoginInfo login;
  login.strUid = kUid;
  login.strMuid = muid.c_str();
  login.strOpenId = kOpenId;
  login.strOpenKey = kOpenKey;
  login.strWebKey = kWebKey;
  login.nOpenType = 1;
  manager->put_UserLoginInfo(login);
}

void ReportPeer::StartReporter(const std::string& channel, const std::string& frequency) {
  IStatusMgrHost* manager = StatusManager();
  ASSERT_NE(manager, nullptr);
  StatusConfigMap config;
  config["PcConfig"]["FeedbackUrl"] = "http://127.0.0.1/feedback";
  if (!channel.empty())
    config["PcConfig"]["ReportChannel"] = channel;
  if (!frequency.empty())
    config["PcConfig"]["frequency"] = frequency;
  manager->put_ConfigMap(config);
  CTalloReport::GetInstance()->Start();
}

void ReportPeer::Drain() {
  CTalloReport::GetInstance()->Stop();
  Settle();
  const int since = LastSeq();
  StartReporter("all");
  StopReporter("drained");
  StatRecords(since, "drained");
  Settle();
}

void ReportPeer::StopReporter(const std::string& endDetail) {
  CTalloReport::GetInstance()->AddReport(29, 424242, 0, ZL::utf82t(endDetail));
  CTalloReport::GetInstance()->Stop();
}

}  // namespace reporttest
