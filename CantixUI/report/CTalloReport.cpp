/*
 * Collects command results in a queue and posts them as one URL-encoded text. AddReport appends
 * under the lock; the tenth record, the window's timer or WM_QUIT makes the report thread run
 * FlushQueue, which empties the queue under the lock and posts after releasing it. The hidden
 * window exists only to receive the timer, and neither it nor a producer ever sends by itself. The
 * network host answers through OnTaskNotifyCompleted, which only lowers the count of open
 * requests.
 */
#include "report/CTalloReport.h"

#include <CantixCommon/CUtil.h>
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/LogRedaction.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <HBHost/ReportCommandNameMap.h>

#include <stdlib.h>
#include <time.h>

#include <win/sync.h>
#include <win/thread.h>

#ifndef VOCORA_CLIENT_VERSION
#error "VOCORA_CLIENT_VERSION: the client library's four version numbers, as its version record carries them"
#endif

namespace {

// The client version compiled in, the same four numbers as the client library's version record.
constexpr unsigned kClientVersion[4] = {VOCORA_CLIENT_VERSION};
const wchar_t kWindowClass[] = L"VocoraTalloReportWnd";
// How long Start waits for the new thread's queue.
const DWORD kStartWait = 5000;

// What the report thread starts with; it signals `ready` once its queue exists, so that the first wake-up posted
// to it is not lost.
struct ThreadStart {
  CTalloReport* self;
  HANDLE ready;
};

// Works on a copy because URLEncode changes its argument in place.
CString Encoded(const CString& text) {
  CString out = text;
  melodex::URLEncode(out);
  return out;
}

}  // namespace

CTalloReport* CTalloReport::GetInstance() {
  static CTalloReport* reporter = new CTalloReport;
  return reporter;
}

UINT CTalloReport::NotifyMessage() {
  static const UINT message = RegisterWindowMessageW(L"notify_thread_report");
  return message;
}

CTalloReport::CTalloReport() {
  m_strReleaseVersion.Format(L"VIZ_WINDOWS_%d.%d.%d.%d", kClientVersion[0], kClientVersion[1], kClientVersion[2],
                             kClientVersion[3]);
  m_strBuild.Format(L"%d.%d.%d.%d", kClientVersion[0], kClientVersion[1], kClientVersion[2], kClientVersion[3]);
  m_strQua = CUtil::GetQua().c_str();
  m_strDevice = melodex::GetOSVersion().c_str();
  // Registers the wake-up message early, before a producer or the report thread needs its number.
  NotifyMessage();
}

BOOL CTalloReport::Start() {
  if (m_hThread)
    EndThread();
  if (!m_hWnd)
    CreateReportWindow();
  m_strUrl = vocora::service::GetServerSetting(vocora::service::kTalloBase).c_str();
  m_strUrl += vocora::service::kTalloCgi;

  // A manual-reset event, not signalled at first: it stays set once the thread has its queue, even
  // if that happens before the wait begins.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  // The new thread owns this block and deletes it; Start deletes it only when no thread was
  // created.
  auto* start = new ThreadStart{this, ready};
  m_hThread = CreateThread(nullptr, 0, ReportThreadProc, start, 0, &id);
  bool readySeen = true;
  if (m_hThread) {
    // A thread that comes late still finds its event: it is closed only once seen.
    readySeen = WaitForSingleObject(ready, kStartWait) == WAIT_OBJECT_0;
    // Stored after the wait, so that producers do not normally post to a thread without a message
    // queue. Until then the id is 0, a post fails and the record simply stays in the queue for a
    // later flush.
    m_dwThreadId = id;
  } else {
    delete start;
    melodex::WriteLog(melodex::kLogError, L"TalloReport::Start(), the report thread could not be created");
  }
  // Also closes the event when the thread could not be created. After a timeout it stays open,
  // because the late thread will still signal it.
  if (readySeen)
    CloseHandle(ready);
  if (m_hWnd)
    SetTimer(m_hWnd, kFlushTimer, kFlushInterval, nullptr);

  CString channel;
  int frequency = 0;
  bool hasChannel = false, hasFrequency = false;
  // Both settings are read into locals before the lock is taken, so producers do not wait for the
  // status manager. A failed read or an empty value leaves the member as it was.
  if (auto* manager = static_cast<IStatusMgrHost*>(
          GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr))) {
    std::string value;
    if (SUCCEEDED(manager->get_ConfigValue("PcConfig", "ReportChannel", &value)) && !value.empty()) {
      channel = ZL::a2t(value);
      hasChannel = true;
    }
    value.clear();
    if (SUCCEEDED(manager->get_ConfigValue("PcConfig", "frequency", &value)) && !value.empty()) {
      frequency = atoi(value.c_str());
      hasFrequency = true;
    }
  }
  CZLPAutoLock<> hold(&m_lock);
  if (hasChannel)
    m_strChannel = channel;
  if (hasFrequency)
    m_nFrequency = frequency;
  return TRUE;
}

// The timer goes first so that it posts no more wake-ups, then the thread makes its last flush,
// and the window goes last. Without a running thread EndThread returns at once, so a second call
// does no harm.
void CTalloReport::Stop() {
  if (m_hWnd)
    KillTimer(m_hWnd, kFlushTimer);
  EndThread();
  if (m_hWnd) {
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
}

void CTalloReport::EndThread() {
  if (!m_hThread)
    return;
  // Wake-ups already in the thread's queue are handled before WM_QUIT, which makes GetMessageW
  // return 0 and leads to the final flush.
  PostThreadMessageW(m_dwThreadId, WM_QUIT, 0, 0);
  // Nothing is killed: a thread that does not end in time keeps the object (never freed) and is left.
  if (WaitForSingleObject(m_hThread, kStopWait) != WAIT_OBJECT_0)
    melodex::WriteLog(melodex::kLogError, L"TalloReport: the report thread did not end within %u ms; left running",
                      kStopWait);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  // With the id back at 0, later posts fail and new records stay queued until another Start.
  m_dwThreadId = 0;
}

BOOL CTalloReport::AddReport(int commandId, int resultCode, int timeCost, CString detail) {
  const auto& names = ReportCommandNameMap();
  const auto found = names.find(commandId);
  if (found == names.end()) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:0", L"TalloReport", 130);
    return FALSE;
  }
  TalloRecord record;
  record.commandName = found->second.c_str();
  record.resultCode = resultCode;
  record.timeCost = timeCost;
  // Redaction and the time stamp are done before the lock is taken, which keeps the locked part
  // down to the append.
  std::wstring safe = detail.GetString();
  melodex::RedactSecrets(safe);
  record.detail = safe.c_str();
  record.startTime = static_cast<int64_t>(time(nullptr));
  CZLPAutoLock<> hold(&m_lock);
  m_queue.push_back(std::move(record));
  // The test is "at least", so an eleventh record that arrives before the flush posts another
  // wake-up. Surplus wake-ups find the queue empty and do nothing.
  if (m_queue.size() >= kFlushCount)
    PostThreadMessageW(m_dwThreadId, NotifyMessage(), 0, 0);
  return TRUE;
}

CString CTalloReport::GetReportChannel() {
  CZLPAutoLock<> hold(&m_lock);
  return m_strChannel;
}

void CTalloReport::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  // Pairs with the increment in FlushQueue, whatever the result code. It must be interlocked
  // because InFlight reads the count without the lock.
  InterlockedDecrement(&m_inFlight);
}

BOOL CTalloReport::CreateReportWindow() {
  // A local static, so the class is registered once per process; if that failed, later calls
  // return FALSE without trying again.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered)
    return FALSE;
  // Zero-sized and created without WS_VISIBLE, so it never shows. The last argument carries the
  // object to WM_NCCREATE in WindowProc.
  m_hWnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP | WS_BORDER | WS_SYSMENU,
                           0, 0, 0, 0, nullptr, nullptr, nullptr, this);
  return m_hWnd != nullptr;
}

LRESULT CALLBACK CTalloReport::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The object pointer is stored with the window here. Messages that arrive earlier find no
  // pointer and go to DefWindowProcW.
  if (uMsg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CTalloReport*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  return self ? self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam) : DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

LRESULT CTalloReport::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      return 0;
    case WM_TIMER:
      // Only wakes the report thread, so the UI thread does no formatting or sending.
      if (wParam == kFlushTimer)
        PostThreadMessageW(m_dwThreadId, NotifyMessage(), 0, 0);
      return 0;
    default:
      return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
}

DWORD WINAPI CTalloReport::ReportThreadProc(LPVOID param) {
  auto* start = static_cast<ThreadStart*>(param);
  CTalloReport* self = start->self;
  MSG m;
  // Peeking makes the system create this thread's message queue; it must come before SetEvent,
  // which tells Start that posting works.
  PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetEvent(start->ready);
  // Start never touches the block again after a successful CreateThread, so it can go now.
  delete start;
  for (;;) {
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == static_cast<BOOL>(-1))
      break;  // no final flush: later records stay queued
    if (got == 0) {
      self->FlushQueue();
      break;
    }
    if (m.message == NotifyMessage())
      self->FlushQueue();
  }
  return 0;
}

void CTalloReport::BuildQueryHead() {
  if (auto* manager = static_cast<IStatusMgrHost*>(
          GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr))) {
    UserLoginInfo login;
    // Runs again on later flushes as long as the user id is empty, so reports sent before a login
    // carry an empty "touin".
    manager->get_UserLoginInfo(&login);
    m_strUserId = login.strMuid;
  }
  // The members stay unencoded, so that a head built again encodes each value once.
  m_strQueryHead.Format(
      L"appid=%d&releaseversion=%s&build=%s&qua=%s&touin=%s&frequency=%d&device=%s"
      L"&key=commandid,resultcode,tmcost,detail,stime",
      m_nAppId, Encoded(m_strReleaseVersion).GetString(), Encoded(m_strBuild).GetString(),
      Encoded(m_strQua).GetString(), Encoded(m_strUserId).GetString(), m_nFrequency, Encoded(m_strDevice).GetString());
}

void CTalloReport::FlushQueue() {
  CString text;
  {
    CZLPAutoLock<> hold(&m_lock);
    if (m_queue.empty())
      return;
    // Once a user id is known, the finished head is reused for the following flushes.
    if (m_strUserId.IsEmpty() || m_strQueryHead.IsEmpty())
      BuildQueryHead();
    text = m_strQueryHead;
    const int n = static_cast<int>(m_queue.size());
    // Written field by field, not record by record: two records give &1_1, &2_1, &1_2, &2_2 and so
    // on up to &2_5. The number after the underscore is the position in the head's "key" list (1
    // commandid to 5 stime), so both must change together.
    for (int j = 1; j <= 5; ++j) {
      for (int i = 1; i <= n; ++i) {
        // Record numbers in the text start at 1, vector indexes at 0.
        const TalloRecord& r = m_queue[i - 1];
        switch (j) {
          case 1: text.AppendFormat(L"&%d_%d=%s", i, j, r.commandName.GetString()); break;
          case 2: text.AppendFormat(L"&%d_%d=%d", i, j, r.resultCode); break;
          case 3: text.AppendFormat(L"&%d_%d=%d", i, j, r.timeCost); break;
          // The name goes in as it stands; the detail is free text and must be encoded, or a "&"
          // in it would start a new parameter.
          case 4: text.AppendFormat(L"&%d_%d=%s", i, j, Encoded(r.detail).GetString()); break;
          default: text.AppendFormat(L"&%d_%d=%I64d", i, j, r.startTime); break;
        }
      }
    }
    // The records are gone from here on; a post that fails does not put them back.
    m_queue.clear();
  }
  // The lock is released by now, so a slow hand-over does not hold up producers.
  ZLNetwork::IZLNetworkPost* host = nullptr;
  int task = 0;
  if (CreateZLNetworkPostHost(&host) && host) {
    // Counted before the hand-over: the completion may come back before Post returns.
    InterlockedIncrement(&m_inFlight);
    task = host->Post(static_cast<ZLNetwork::CZLNetworkPostCallback*>(this), m_strUrl, text, L"", 0);
    // Task 0 means the host took no request, so the count is taken back here instead of in the
    // completion.
    if (task == 0)
      InterlockedDecrement(&m_inFlight);
  }
  melodex::WriteLog(melodex::kLogInfo, L"TalloReport::SendCgiGet( %s ),TaskId: %d", text.GetString(), task);
}
