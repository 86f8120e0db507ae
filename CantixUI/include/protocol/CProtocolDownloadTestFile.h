#pragma once
// The CDN race's downloads: the test file from every candidate server at once. The first successful end of the
// process chooses the winner (the smallest end - begin among the candidates that have finished, the earlier one on
// a tie) and posts 22832 with wParam 0 and lParam a new CdnRaceResult {host, elapsed ms}; a run whose candidates
// all fail posts 22832 once with the last error and an empty result. The winner is chosen once per process: a later
// run records its end ticks and posts nothing. The failure count is kept across runs; the owner empties the
// candidates (ClearCandidates) and appends a run's under its own lock. UI thread.
#include <protocol/CProtocolDLBase.h>
#include <stdint.h>

#include <vector>

#include <win/cstring.h>

struct CdnTestFileInfo {
  int hTask = 0;
  uint32_t uBeginTick = 0;
  uint32_t uEndTick = 0;  // 0 until the download has finished
  CStringW strFileName;
  CStringW strHost;
  CStringW strUrl;
  CStringW strLocalPath;
};

class CProtocolDownloadTestFile : public CProtocolDLBase {
 public:
  void TestingCDNDownloadSpeed();
  // Cancels the downloads still running and forgets the candidates.
  void ClearCandidates();
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override;

  std::vector<CdnTestFileInfo> m_vecSpeedInfo;
  int m_nFailCount = 0;
  bool m_bIsTestFinished = false;
  CStringW m_strFinalHost;
  uint32_t m_uMinTick = 0;

  // Whether a run of this process has chosen a winner (tests start a new process for each race).
  static bool WinnerChosen();

 private:
  void SetFinaleHost();
  int m_nRunFailCount = 0;
  size_t m_nRunSize = 0;
};
