// The report thread and the exports that feed it. Jobs cross from the callers' threads as thread message 1124;
// ownership passes to the report thread when the post succeeds.
#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CProtocolReport.h>
#include <CXProtocol/CReportTimerDlg.h>
#include <CXProtocol/CXProtocol.h>
#include <CXProtocol/ReportDataFromWeb.h>

#include <CantixCommon/Log.h>

#include <atomic>
#include <new>

#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

namespace {

const UINT kReportMessage = WM_USER + 100;
const WPARAM kBehaviorJob = 1;
const WPARAM kTechJob = 2;
const WPARAM kWebJob = 3;
const WPARAM kProductJob = 5;
// How long InitReport waits for the new thread's queue, and UninitReport for its end.
const DWORD kStartWait = 5000;
const DWORD kStopWait = 5000;

struct ReportJob {
  int kind = 0;
  ReportItem fields;
  CStringW extraHeaders;
  CStringW extraQuery;
  int reportType = 0;
};

std::atomic<bool> g_started{false};
HANDLE g_thread = nullptr;
std::atomic<DWORD> g_threadId{0};
// Signalled by the thread once its queue exists. Never closed: a thread that comes late still finds it.
HANDLE g_ready = nullptr;

// True when the message ends the loop (a report message without a job).
bool HandleReportMessage(const MSG& m) {
  if (m.lParam == 0)
    return m.wParam == kBehaviorJob || m.wParam == kTechJob || m.wParam == kWebJob || m.wParam == kProductJob;
  if (m.wParam == kWebJob) {
    delete reinterpret_cast<ReportDataFromWeb*>(m.lParam);
    return false;
  }
  if (m.wParam != kBehaviorJob && m.wParam != kTechJob && m.wParam != kProductJob)
    return false;
  ReportJob* job = reinterpret_cast<ReportJob*>(m.lParam);
  switch (job->kind) {
    case 1:
      CProtocolBehaviorReport::Instance()->AddItem(job->fields, job->extraHeaders, job->extraQuery);
      break;
    case 2:
      CProtocolReport::Instance()->AddTechItem(job->fields, job->reportType, job->extraHeaders, job->extraQuery);
      break;
    case 5:
      CProtocolReport::Instance()->AddPlainItem(job->fields, job->extraHeaders, job->extraQuery);
      break;
    default:
      break;
  }
  delete job;
  return false;
}

DWORD WINAPI ReportThreadProc(LPVOID ready) {
  // The queue first, so that reports posted as soon as InitReport returns are kept.
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(static_cast<HANDLE>(ready));

  CReportTimerDlg* timer = CReportTimerDlg::Instance();
  timer->CreateTimerWindow();
  while (true) {
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0 || got == static_cast<BOOL>(-1))
      break;
    if (m.message == kReportMessage && m.hwnd == nullptr && HandleReportMessage(m))
      break;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  timer->DestroyTimerWindow();
  CProtocolBehaviorReport::Instance()->PostData();
  CProtocolReport::Instance()->PostData();
  melodex::WriteLog(2, L"线程退出");
  // Jobs that came after the end of the loop are freed with the queue; free the ones still queued first.
  while (PeekMessageW(&m, nullptr, kReportMessage, kReportMessage, PM_REMOVE)) {
    if (m.hwnd == nullptr && m.lParam) {
      if (m.wParam == kWebJob)
        delete reinterpret_cast<ReportDataFromWeb*>(m.lParam);
      else if (m.wParam == kBehaviorJob || m.wParam == kTechJob || m.wParam == kProductJob)
        delete reinterpret_cast<ReportJob*>(m.lParam);
    }
  }
  return 0;
}

int PostJob(ReportJob* job) {
  BOOL posted = PostThreadMessageW(g_threadId, kReportMessage, static_cast<WPARAM>(job->kind),
                                   reinterpret_cast<LPARAM>(job));
  if (!posted)
    delete job;
  return posted;
}

}  // namespace

extern "C" int InitReport() {
  if (g_started.exchange(true))
    return 1;
  g_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  g_thread = CreateThread(nullptr, 0, ReportThreadProc, g_ready, 0, &id);
  if (g_thread) {
    g_threadId = id;
    WaitForSingleObject(g_ready, kStartWait);
  }
  return 1;
}

extern "C" int UninitReport() {
  DWORD id = g_threadId;
  if (id)
    PostThreadMessageW(id, WM_QUIT, 0, 0);
  melodex::WriteLog(2, L"等待线程退出");
  if (g_thread) {
    // Nothing is killed: a thread that does not end in time is left to finish on its own.
    if (WaitForSingleObject(g_thread, kStopWait) != WAIT_OBJECT_0)
      melodex::WriteLog(4, L"report thread did not end within %u ms; left running", kStopWait);
    CloseHandle(g_thread);
    g_thread = nullptr;
  }
  melodex::WriteLog(2, L"线程已经退出");
  return 1;
}

extern "C" int SendReportNew(const ReportFieldList* fields, CStringW extraHeaders, CStringW extraQuery) {
  ReportJob* job = new (std::nothrow) ReportJob();
  if (!job)
    return 0;
  job->kind = 1;
  if (fields)
    job->fields = *fields;
  job->extraHeaders = extraHeaders;
  job->extraQuery = extraQuery;
  return PostJob(job);
}

extern "C" int SendReportTechNew(int reportType, const ReportValueList* values, CStringW extraHeaders,
                                 CStringW extraQuery) {
  ReportJob* job = new (std::nothrow) ReportJob();
  if (!job)
    return 0;
  job->kind = 2;
  job->reportType = reportType;
  if (values) {
    int i = 0;
    for (const CStringW& value : *values)
      job->fields.emplace_back(win::FormatW(L"data%d", 9 + i++).c_str(), value);
  }
  job->extraHeaders = extraHeaders;
  job->extraQuery = extraQuery;
  return PostJob(job);
}

extern "C" int SendReportCantixNew(int reportType, const ReportFieldMap* fields, CStringW extraHeaders,
                                   CStringW extraQuery) {
  ReportJob* job = new (std::nothrow) ReportJob();
  if (!job)
    return 0;
  job->kind = 5;
  job->reportType = reportType;
  if (fields)
    for (const auto& [key, value] : *fields)
      job->fields.emplace_back(key, value);
  job->extraHeaders = extraHeaders;
  job->extraQuery = extraQuery;
  return PostJob(job);
}

extern "C" int SendReportFromWeb(CStringW text) {
  ReportDataFromWeb* job = new (std::nothrow) ReportDataFromWeb{text};
  if (!job)
    return 0;
  BOOL posted = PostThreadMessageW(g_threadId, kReportMessage, kWebJob, reinterpret_cast<LPARAM>(job));
  if (!posted)
    delete job;
  return posted;
}
