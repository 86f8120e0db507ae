/*
 * Races candidate hosts by downloading a test file from each and announces the winner with
 * WM_PROTOCOL_CDN_RACE. TestingCDNDownloadSpeed starts the downloads with one common begin tick,
 * OnTaskNotifyCompleted stamps the end ticks or counts failures, and SetFinaleHost picks the
 * shortest time. The first success normally settles the race, since it leads straight to
 * SetFinaleHost. The candidate list must be filled before the start.
 */
#include <CantixCommon/Log.h>
#include <protocol/CProtocolDownloadTestFile.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

#include <atomic>

#include <win/thread.h>

namespace {
// Shared by the objects of this class across the process. Once a winner is set, a later success
// records its end tick but posts no second winner.
std::atomic<bool> g_winnerChosen{false};
}

bool CProtocolDownloadTestFile::WinnerChosen() {
  return g_winnerChosen;
}

// Running tasks are cancelled before the candidates they belong to are dropped.
void CProtocolDownloadTestFile::ClearCandidates() {
  m_tasks.CancelAll();
  m_vecSpeedInfo.clear();
}

void CProtocolDownloadTestFile::TestingCDNDownloadSpeed() {
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadTestFile::TestingCDNDownloadSpeed()");
  if (m_vecSpeedInfo.empty()) {
    melodex::WriteLog(melodex::kLogError,
                      L"CProtocolDownloadTestFile::StartCDNSpeedDownload(), 0 == m_vecSpeedInfo.size()");
    return;
  }
  ZLNetwork::IZLNetworkDL* host = GetDownloadHost(L"protocol\\ProtocolDownloadTestFile", 46);
  if (!host)
    return;
  m_bIsTestFinished = false;
  // This count starts afresh with each run, while m_nFailCount is left alone and goes on adding
  // up.
  m_nRunFailCount = 0;
  m_nRunSize = m_vecSpeedInfo.size();
  const uint32_t tick = GetTickCount();
  for (CdnTestFileInfo& candidate : m_vecSpeedInfo) {
    candidate.uBeginTick = tick;
    // Zero marks a candidate as not finished, and SetFinaleHost skips it.
    candidate.uEndTick = 0;
    candidate.hTask = host->Download(this, candidate.strUrl, candidate.strLocalPath, 0, CStringW(), CStringW());
    m_tasks.Add(candidate.hTask);
    if (!candidate.hTask)
      ++m_nRunFailCount;  // never started: it cannot win
  }
}

void CProtocolDownloadTestFile::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  m_tasks.Take(hTask);
  CdnTestFileInfo* candidate = nullptr;
  for (CdnTestFileInfo& c : m_vecSpeedInfo)
    if (hTask && c.hTask == hTask)
      candidate = &c;
  if (!candidate || m_bIsTestFinished) {
    melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadTestFile::OnTaskNotifyCompleted(), m_bIsTestFinished = %d",
                      int(m_bIsTestFinished));
    return;
  }
  if (ret != 0) {
    ++m_nFailCount;
    ++m_nRunFailCount;
    melodex::WriteLog(melodex::kLogError, L"CProtocolDownloadTestFile::OnTaskNotifyCompleted(), ret = %d", ret);
    // Failed starts count too. With three candidates, one not started and two failing, the count
    // goes 1, 2, 3, and the last failure posts an empty result with its own code.
    if (size_t(m_nRunFailCount) >= m_nRunSize) {
      m_bIsTestFinished = true;
      PostNotifyRecord(WM_PROTOCOL_CDN_RACE, WPARAM(DownloadResultCode(ret, nHttpErrorCode)), CdnRaceResult());
    }
    return;
  }
  candidate->uEndTick = GetTickCount();
  if (g_winnerChosen)
    return;
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadTestFile::OnTaskNotifyCompleted(), SetFinaleHost()");
  SetFinaleHost();
}

void CProtocolDownloadTestFile::SetFinaleHost() {
  int best = -1;
  uint32_t bestTicks = 0;
  for (size_t i = 0; i < m_vecSpeedInfo.size(); ++i) {
    const CdnTestFileInfo& c = m_vecSpeedInfo[i];
    if (!c.uEndTick)
      continue;
    if (c.uEndTick < c.uBeginTick) {
      melodex::WriteLog(melodex::kLogError, L"CProtocolDownloadTestFile::SetFinaleHost(), i = %d, beg = %u, end = %u",
                        int(i), c.uBeginTick, c.uEndTick);
      continue;
    }
    const uint32_t ticks = c.uEndTick - c.uBeginTick;
    // The strict comparison keeps the earlier candidate on a tie: times of 120, 90 and 90 choose
    // the second.
    if (best < 0 || ticks < bestTicks) {
      best = int(i);
      bestTicks = ticks;
    }
  }
  if (best < 0)
    return;
  m_strFinalHost = m_vecSpeedInfo[size_t(best)].strHost;
  m_uMinTick = bestTicks;
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadTestFile::SetFinaleHost(), m_strFinalHost = %s, uMinTick = %d",
                    m_strFinalHost.GetString(), int(m_uMinTick));
  m_bIsTestFinished = true;
  g_winnerChosen = true;
  CdnRaceResult result;
  result.strHost = m_strFinalHost;
  result.uElapsed = m_uMinTick;
  PostNotifyRecord(WM_PROTOCOL_CDN_RACE, 0, result);
}
