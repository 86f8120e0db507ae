#pragma once
// The keeper of the CDN information every song download uses: it asks the service for the candidate servers, the
// key and tag of the download URLs and the file-name prefixes and suffixes, races the candidates by downloading a
// small test file from all of them at once, keeps the winner as the status manager's last host and in the store
// ("CDN_"/"CdnInfo", so the next start has a host at once), and refreshes everything every two hours.
//
// One per process (GetInstance), living on the UI thread: its hidden window receives the requests' results (22831,
// 22832) and its two timers (10006 the race's time-out watch, 10007 the refresh). Readers copy m_cdnInfo whole.
//
// A window that needs the information before it has come (a song started right after start-up: the track names
// need the prefix and suffix) waits for it: WaitForCDNInfo while IsCDNInfoPending, then kMsgInfoArrived (wParam
// the request's result code, lParam 0) once the reply was taken in, good or not.
#include <protocol/CHiddenNotifyWindow.h>
#include <protocol/CProtocolDownloadTestFile.h>
#include <protocol/CProtocolSpeedCompete.h>
#include <protocol/CdnInfo.h>
#include <protocol/ProtocolRecords.h>

#include <vector>

#include <win/sync.h>

class CLiveShowDownloadCDNInfo : public CHiddenNotifyWindow {
 public:
  static const UINT_PTR kTimerRaceWatch = 10006;
  static const UINT_PTR kTimerCheckCdnUpdate = 10007;
  static const UINT kRaceWatchMs = 1000;
  static const UINT kRefreshMs = 7200000;
  static const UINT kMsgInfoArrived = 22855;

  static CLiveShowDownloadCDNInfo* GetInstance();
  ~CLiveShowDownloadCDNInfo() override;

  HWND CreateHiddenWindow(HWND parent);
  // Starts (or restarts) the CDN-information request; 0.
  HRESULT StartGetCDNSpeedInfo();
  BOOL IsCDNDownloadFinish() const { return m_bDownloadFinish; }
  // The CDN-information request was sent and its reply has not been taken in yet.
  BOOL IsCDNInfoPending() const { return m_bInfoPending; }
  // The request was started at least once in this process (by the start-up pass or by a song that came first).
  BOOL WasCDNInfoAsked() const { return m_bInfoAsked; }
  // `hWnd` gets kMsgInfoArrived once, when the pending reply was taken in (once however often it asks).
  void WaitForCDNInfo(HWND hWnd);
  void SaveCDNInfo();
  void LoadCDNInfo();

  CdnInfo m_cdnInfo;

  // For tests: the requests, the race's start and the number of watch ticks so far.
  CProtocolSpeedCompete& SpeedCompete() { return m_speedCompete; }
  CProtocolDownloadTestFile& TestFile() { return m_testFile; }
  HRESULT StartCDNSpeedTest();
  static int RaceWatchTicks();

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  CLiveShowDownloadCDNInfo();
  void OnCDNSpeedInfoOK(int ret, CdnInfo* info);
  void OnCDNSpeedTestOK(int ret, CdnRaceResult* result);
  void OnTimer(UINT_PTR id);
  CStringW RaceFolder();
  void CleanSetupEnvironment();
  void TellWaiters(int ret);

  CProtocolSpeedCompete m_speedCompete;
  CProtocolDownloadTestFile m_testFile;
  CRITICAL_SECTION m_lock;
  BOOL m_bDownloadFinish = FALSE;
  BOOL m_bInfoPending = FALSE;
  BOOL m_bInfoAsked = FALSE;
  std::vector<HWND> m_vecInfoWaiters;
};
