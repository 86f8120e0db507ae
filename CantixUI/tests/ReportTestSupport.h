#pragma once
// The reports' tests against the local stand-in of the service.
//
// ReportPeer (one per test process, made by the first test that asks): the platform's manual clock (installed
// first, at the real clock's reading, and kept), the stand-in with the client's settings seeded for it, the POST
// host (its notifications come to this thread), the report library's thread, and a login record.
//
// The report library sends a technical or live-room report only when two are queued. The spy on the library's
// exports (ReportLibrarySpy.cpp) keeps one marker queued in front of every such report of the code under test,
// so that each goes out at once, in its own request, with its own header block and token query; the markers are
// dropped when the request log is read. Behaviour reports go out at two, and the rest at the library's timer
// (300000 ms on the manual clock).
#include <json/json.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <HBHost/IStatusMgrHost.h>
#include <win/clock.h>
#include <win/cstring.h>

#include "testing/service/ServiceStandIn.h"

namespace reporttest {

// One call of a report export as the code under test made it.
struct LibraryCall {
  int job = 0;   // 1 behaviour, 2 technical, 3 web text, 5 live-room
  int type = 0;  // technical kind or live-room type
  std::vector<std::pair<std::wstring, std::wstring>> fields;  // the list or map as given (technical: values)
  std::wstring headers;
  std::wstring query;
};
// The calls since the last take (markers not included).
std::vector<LibraryCall> TakeLibraryCalls();
// A marker straight to the library: a technical report of kind 999 ("marker").
void QueueTechMarker();

// One report item as the stand-in decoded it, with the request that carried it.
struct SentItem {
  std::map<std::string, std::string> fields;
  Json::Value request;  // headers, cookies, form (the token query), ...
};

struct StatRecord {
  std::string commandid, resultcode, tmcost, detail, stime;
  bool operator<(const StatRecord& o) const {
    return std::tie(commandid, resultcode, tmcost, detail) < std::tie(o.commandid, o.resultcode, o.tmcost, o.detail);
  }
  bool operator==(const StatRecord& o) const {
    return commandid == o.commandid && resultcode == o.resultcode && tmcost == o.tmcost && detail == o.detail;
  }
  friend void PrintTo(const StatRecord& r, std::ostream* os) {
    *os << "{" << r.commandid << ", " << r.resultcode << ", " << r.tmcost << ", " << r.detail << "}";
  }
};

class ReportPeer {
 public:
  static ReportPeer& Get();

  vocora::testing::service::ServiceStandIn& service() { return service_; }
  win::ManualClock& clock() { return *clock_; }

  // Waits until no request of the reporter or the report library is on its way (their completions served here),
  // so that a jump of the clock does not time out a request the service has already answered.
  void Settle();
  // Settle, then the clock `ms` forward and this thread's queue served.
  void Advance(uint64_t ms);
  // The request log's highest sequence number now.
  int LastSeq();
  // Requests of `path` after `since`, once `done` holds for them (or after 20 s); serves this thread's messages
  // meanwhile and moves the manual clock along with the real one.
  Json::Value WaitFor(const std::string& path, int since, const std::function<bool(const Json::Value&)>& done);
  // Items of the technical address (technical and live-room reports, markers dropped), at least `count`.
  std::vector<SentItem> TechItems(int since, size_t count);
  // Items of the behaviour address, at least `count`.
  std::vector<SentItem> BehaviourItems(int since, size_t count);
  // Records of the statistics requests after `since`, once one holds a record with detail `endDetail` (which is
  // dropped) and no request of the reporter is on its way.
  std::vector<StatRecord> StatRecords(int since, const std::string& endDetail, Json::Value* requests = nullptr);

  // The login record of the reports' tests.
  static void SetLogin(const std::wstring& muid = L"");
  // "PcConfig" of the status manager (empty values: the key absent), then the statistics reporter's Start.
  static void StartReporter(const std::string& channel, const std::string& frequency = "");
  // Queues a record with detail `endDetail` and stops the reporter, which sends it with what is queued.
  static void StopReporter(const std::string& endDetail);
  // Sends whatever earlier cases left queued in the reporter (stopped afterwards) and waits until it arrived.
  void Drain();
  // At the end of the test program: the reporter and the report library stopped, their requests answered.
  void End();

 private:
  ReportPeer();
  std::vector<SentItem> Items(const std::string& path, int since, size_t count, const char* markerKey,
                              const char* markerValue);

  win::ManualClock* clock_ = nullptr;
  vocora::testing::service::ServiceStandIn service_;
};

// The process's status manager, registered with the service registry (made again, and registered again, after
// a test destroyed it behind the registry's back).
IStatusMgrHost* StatusManager();
// Serves this thread's queue once.
void Pump();
std::string Narrow(const CString& text);
std::string Narrow(const std::wstring& text);

// What the tests put in the login record.
inline constexpr const wchar_t* kUid = L"u10001";
inline constexpr const wchar_t* kOpenId = L"OID1";
inline constexpr const wchar_t* kOpenKey = L"OKEY1";
inline constexpr const wchar_t* kWebKey = L"WKEY1";
// HashLoginKey("OKEY1").
inline constexpr const char* kTokenValue = "230613390";

}  // namespace reporttest
