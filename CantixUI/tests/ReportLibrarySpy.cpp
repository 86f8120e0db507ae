// The report library's exports as this test program sees them: every call of the code under test is recorded
// and passed on to the library (found after this program in the lookup order), and a marker is queued behind
// each technical, live-room and behaviour report, so that the library sends the next report as soon as it comes
// (it sends when two are queued). Behaviour reports get none: the library's timer sends them (the tests move the
// clock). See ReportTestSupport.h.
#include <CXProtocol/CXProtocol.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ReportTestSupport.h"

namespace reporttest {
namespace {

std::mutex g_lock;
std::vector<LibraryCall> g_calls;

template <class F>
F Real(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (!found)
    abort();
  F fn;
  static_assert(sizeof(fn) == sizeof(found));
  std::memcpy(&fn, &found, sizeof(fn));
  return fn;
}

using NewFn = int (*)(const ReportFieldList*, CStringW, CStringW);
using TechFn = int (*)(int, const ReportValueList*, CStringW, CStringW);
using CantixFn = int (*)(int, const ReportFieldMap*, CStringW, CStringW);
using WebFn = int (*)(CStringW);

NewFn RealNew() {
  static NewFn fn = Real<NewFn>("SendReportNew");
  return fn;
}
TechFn RealTech() {
  static TechFn fn = Real<TechFn>("SendReportTechNew");
  return fn;
}
CantixFn RealCantix() {
  static CantixFn fn = Real<CantixFn>("SendReportCantixNew");
  return fn;
}
WebFn RealWeb() {
  static WebFn fn = Real<WebFn>("SendReportFromWeb");
  return fn;
}

void Add(LibraryCall call) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.push_back(std::move(call));
}

std::wstring W(const CStringW& text) {
  return std::wstring(text.GetString(), text.GetLength());
}

}  // namespace

const int kTechMarkerType = 999;

void QueueTechMarker() {
  ReportValueList marker{L"marker"};
  RealTech()(kTechMarkerType, &marker, L"", L"");
}

std::vector<LibraryCall> TakeLibraryCalls() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<LibraryCall> out;
  out.swap(g_calls);
  return out;
}

}  // namespace reporttest

using namespace reporttest;

extern "C" int SendReportNew(const ReportFieldList* fields, CStringW extraHeaders, CStringW extraQuery) {
  LibraryCall call{1, 0, {}, W(extraHeaders), W(extraQuery)};
  if (fields)
    for (const auto& [k, v] : *fields)
      call.fields.emplace_back(W(k), W(v));
  Add(std::move(call));
  return RealNew()(fields, extraHeaders, extraQuery);
}

extern "C" int SendReportTechNew(int reportType, const ReportValueList* values, CStringW extraHeaders,
                                 CStringW extraQuery) {
  LibraryCall call{2, reportType, {}, W(extraHeaders), W(extraQuery)};
  if (values)
    for (const CStringW& v : *values)
      call.fields.emplace_back(L"", W(v));
  Add(std::move(call));
  const int posted = RealTech()(reportType, values, extraHeaders, extraQuery);
  if (posted)
    QueueTechMarker();
  return posted;
}

extern "C" int SendReportCantixNew(int reportType, const ReportFieldMap* fields, CStringW extraHeaders,
                                   CStringW extraQuery) {
  LibraryCall call{5, reportType, {}, W(extraHeaders), W(extraQuery)};
  if (fields)
    for (const auto& [k, v] : *fields)
      call.fields.emplace_back(W(k), W(v));
  Add(std::move(call));
  const int posted = RealCantix()(reportType, fields, extraHeaders, extraQuery);
  if (posted)
    QueueTechMarker();
  return posted;
}

extern "C" int SendReportFromWeb(CStringW text) {
  Add(LibraryCall{3, 0, {{L"", W(text)}}, L"", L""});
  return RealWeb()(text);
}
