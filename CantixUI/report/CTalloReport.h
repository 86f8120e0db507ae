#pragma once
// The client's statistics reporter. Callers on any thread hand it short records (a command finished with a result
// code after a time, with a line of detail); it keeps them in memory and posts the whole queue in one request to
// the statistics endpoint ("SERVER_"/"TalloBase" + "/w.cgi") every 300000 ms, as soon as ten records wait, and
// once more when it stops. It also keeps the report-channel setting that the report builders follow.
//
// One object per process (GetInstance), never destroyed: a report thread left running at exit still finds it.
// Start and Stop run on the UI thread, which owns the reporter's hidden window and so serves its timer (on the
// platform's injectable clock). The report thread formats and sends; producers only take the lock and append.
// Records queued before Start go out with the first flush after it; records queued after Stop stay queued (a
// later Start sends them).
//
// Details are statistics, not secrets: each passes through the logger's redaction rule (keys, tokens, cookies)
// before it is queued, so no login key or token reaches the statistics service or the log.
//
// Lock order: the reporter's lock before the GlobalCommonClass registry lock (the head is built under the first).
#include <CantixCommon/CZLPCritSec.h>
#include <ZLNetwork/ZLNetworkWrapper.h>

#include <atomic>
#include <vector>

#include <win/cstring.h>
#include <win/types.h>
#include <win/window.h>

struct TalloRecord {
  CString commandName;  // from ReportCommandNameMap
  int resultCode = 0;
  int timeCost = 0;  // milliseconds where the caller measures time
  CString detail;
  int64_t startTime = 0;  // seconds since 1970-01-01 UTC when queued
};

class CTalloReport : public ZLNetwork::CZLNetworkCgiCallback, public ZLNetwork::CZLNetworkPostCallback {
 public:
  static const int kAppId = 1000176;
  static const UINT_PTR kFlushTimer = 1;
  static const UINT kFlushInterval = 300000;
  static const size_t kFlushCount = 10;
  // How long Stop waits for the report thread's last flush; a thread that takes longer is logged and left.
  static const DWORD kStopWait = 5000;

  static CTalloReport* GetInstance();

  // Creates the window (once), the report thread and the timer; reads "PcConfig" "ReportChannel" and
  // "frequency" from the status manager. A thread of an earlier Start is ended first. TRUE.
  BOOL Start();
  // Kills the timer, ends the thread after its final flush (bounded wait), destroys the window. UI thread.
  void Stop();
  // FALSE (and the assertion line) for a command id that ReportCommandNameMap does not hold. Any thread.
  BOOL AddReport(int commandId, int resultCode, int timeCost, CString detail);
  // "all" until Start reads the service's setting.
  CString GetReportChannel();

  // The POST completion (both callback bases share it): the reply is not looked at.
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

  // The registered message "notify_thread_report" that wakes the report thread.
  static UINT NotifyMessage();
  // Requests handed to the POST host whose completion has not come back yet.
  LONG InFlight() { return InterlockedCompareExchange(&m_inFlight, 0, 0); }

 private:
  CTalloReport();
  BOOL CreateReportWindow();
  LRESULT ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static DWORD WINAPI ReportThreadProc(LPVOID param);
  void FlushQueue();
  // Builds the query head from the members (under the lock).
  void BuildQueryHead();
  // Posts WM_QUIT to the thread, waits (bounded) and forgets it.
  void EndThread();

  HWND m_hWnd = nullptr;
  HANDLE m_hThread = nullptr;
  CString m_strUrl;
  int m_nAppId = kAppId;
  CString m_strReleaseVersion;
  CString m_strBuild;
  CString m_strQua;
  CString m_strUserId;
  CString m_strDevice;
  CString m_strQueryHead;
  std::atomic<DWORD> m_dwThreadId{0};
  int m_nFrequency = 1;
  CString m_strChannel = L"all";
  CZLPCritSec m_lock;
  std::vector<TalloRecord> m_queue;
  volatile LONG m_inFlight = 0;
};
