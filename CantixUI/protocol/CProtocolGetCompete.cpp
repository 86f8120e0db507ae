/*
 * Downloads files and turns the host's callbacks into window messages. GetCompete keeps a Running
 * entry per task handle with the URL, path, start tick, kind and mode. The size and progress
 * callbacks update that entry, and completion removes it, fills a result record, sends reports for
 * kind 1 and chooses the message from kind and mode.
 */
#include <CantixCommon/Log.h>
#include <HBHost/CantixHelpers.h>
#include <protocol/CProtocolGetCompete.h>

#include <win/thread.h>

#include "report/CReportDownload.h"
#include "report/CReportProtocolCGI.h"

int CProtocolGetCompete::GetCompete(const CStringW& url, const CStringW& path, int kind, int mode) {
  ZLNetwork::IZLNetworkDL* host = GetDownloadHost(L"protocol\\ProtocolGetCompete", 12);
  if (!host)
    return 0;
  Running running;
  running.stamp = RequestStamp{GetTickCount(), url, path};
  running.kind = kind;
  running.mode = mode;
  const int hTask = host->Download(this, url, path, 0, CStringW(), CStringW());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetCompete::GetCompete(), kind = %d, hTask = %d", kind, hTask);
  // A handle of 0 means nothing was started, so no entry is kept. For a started task both
  // containers are filled together, and the callbacks rely on that.
  if (hTask) {
    m_tasks.Add(hTask);
    m_running[hTask] = running;
  }
  return hTask;
}

void CProtocolGetCompete::OnTaskNotifyFileSize(int64_t fileSize, int hTask) {
  auto found = m_running.find(hTask);
  if (found != m_running.end() && fileSize > 0)
    found->second.size = fileSize;
}

void CProtocolGetCompete::OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {
  auto found = m_running.find(hTask);
  if (found == m_running.end() || total <= 0 || received < 0)
    return;
  Running& running = found->second;
  // More bytes than the total count as 100, which keeps the halves below in range.
  const int64_t done = received > total ? 100 : received * 100 / total;
  // Kind 2 fills the first half of the bar and other kinds the second. With 30 of 40 bytes, done
  // is 75, so kind 2 shows 37 and the others 87.
  const int percent = running.kind == 2 ? int(done / 2) : 50 + int(done / 2);
  // A percent that is not above the last one posted is dropped, so a task's progress never steps
  // back or repeats.
  if (percent <= running.percent)
    return;
  running.percent = percent;
  DownloadProgressInfo progress;
  progress.m_hTask = hTask;
  progress.m_nPercent = percent;
  PostNotifyRecord(WM_PROTOCOL_DOWNLOAD_PROGRESS, 0, progress);
}

void CProtocolGetCompete::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  if (!m_tasks.Take(hTask))
    return;
  // Copied, not referenced, because the entry is erased next and its fields are used to the end of
  // the method.
  const Running running = m_running[hTask];
  m_running.erase(hTask);
  DownloadCompeteInfo info;
  info.m_hTask = hTask;
  info.m_bIsCache = bIsCache;
  info.m_nPercent = 100;
  info.m_strMid = m_strMid;
  info.m_nResult = DownloadResultCode(ret, nHttpErrorCode);
  info.m_nTimeCost = int(TicksSince(running.stamp.startTick));
  info.m_nDownloadTaskId = hTask;
  info.m_nFileSize = info.m_nResult == 0 ? GetFileSizeByName(running.stamp.path) : 0;
  // Asked now: the host lets go of the task once this call returns.
  TaskServerAddress(ProtocolBase::FindHost(ProtocolBase::kDownloadHostKind), hTask, info.m_strServerIp, info.m_nServerPort);
  melodex::WriteLog(melodex::kLogInfo,
                    L"CProtocolGetCompete::OnTaskNotifyCompleted(), hTask = %d, kind = %d, ret = %d, size = %u", hTask,
                    running.kind, info.m_nResult, info.m_nFileSize);
  if (running.kind == 1) {
    CReportProtocolCGI::GetInstance()->ReportCgiDownloadTrack(running.stamp.url, info.m_nResult, info.m_nTimeCost);
    if (ret == 108 && nHttpErrorCode > 0)
      CReportDownload::GetInstance()->ReportHttpCodeFromWeb(running.stamp.url, nHttpErrorCode);
  }
  UINT message;
  if (running.mode == 1)
    message = running.kind == 1 ? WM_PROTOCOL_ACCOMPANY_DONE : WM_PROTOCOL_SINGER_DONE;
  else
    message = running.kind == 1 ? WM_PROTOCOL_ACCOMPANY_DONE2 : WM_PROTOCOL_SINGER_DONE2;
  PostNotifyRecord(message, WPARAM(info.m_nResult), info);
}
