/*
 * Downloads a shared output file and tells the window about progress and the end through posted
 * records. DownLoadOutputFile enters a started task in m_tasks and m_running; completion or
 * StopDownload takes it out of both. The lock guards the two together, and a notice whose task is
 * no longer there is dropped. Records are posted after the lock is left.
 */
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <protocol/CProtocolDownloadOutput.h>

#include <win/thread.h>

using namespace ProtocolBase;

CProtocolDownloadOutput::CProtocolDownloadOutput() {
  InitializeCriticalSection(&m_lock);
}

CProtocolDownloadOutput::~CProtocolDownloadOutput() {
  m_tasks.CancelAll();
  DeleteCriticalSection(&m_lock);
}

CStringW CProtocolDownloadOutput::PickOutputUrl(const CStringW& playUrl, const CStringW& videoUrl) {
  return videoUrl.IsEmpty() ? playUrl : videoUrl;
}

// Gives an empty path when the id is refused, since the id becomes part of a file name. No
// separator is put in between, so GetTempPath must end with one.
CStringW CProtocolDownloadOutput::OutputFilePath(const CStringW& shareId) {
  if (!IsServiceId(shareId))
    return CStringW();
  return CantixDataMgr::GetInstance()->GetTempPath() + shareId + L".aac";
}

int CProtocolDownloadOutput::DownLoadOutputFile(const CStringW& shareId, const CStringW& url, const CStringW& path) {
  if (url.Left(7).CompareNoCase(L"http://") != 0 || path.IsEmpty())
    return 0;
  int hTask = 0;
  if (ZLNetwork::IZLNetworkDL* host = GetDownloadHost(L"protocol\\ProtocolDownloadOutput", 33)) {
    Running running;
    running.stamp.startTick = GetTickCount();
    running.stamp.url = url;
    running.stamp.path = path;
    running.shareId = shareId;
    // The host is called outside our lock: it calls back into us under its own. Its notices come as messages
    // to this thread, so none reaches us before the task is recorded.
    hTask = host->Download(this, url, path, 0, CStringW(), CStringW());
    // A zero handle means the host started nothing, so nothing is recorded and the caller gets 0.
    if (hTask) {
      EnterCriticalSection(&m_lock);
      m_tasks.Add(hTask);
      m_running[hTask] = running;
      LeaveCriticalSection(&m_lock);
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadOutput::DownLoadOutputFile(), hTask = %d", hTask);
  return hTask;
}

void CProtocolDownloadOutput::StopDownload() {
  EnterCriticalSection(&m_lock);
  m_tasks.CancelAll();
  m_running.clear();
  LeaveCriticalSection(&m_lock);
}

void CProtocolDownloadOutput::OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) {
  // A total of zero would divide by zero below, and more received than the total would give over
  // 100 percent.
  if (total <= 0 || received < 0 || received > total)
    return;
  // Multiplying first keeps the fraction: 50 of 200 gives 5000 / 200 = 25, where dividing first
  // would give 0. It rounds down, so 999 of 1000 is still 99.
  const int percent = int(received * 100 / total);
  EnterCriticalSection(&m_lock);
  auto it = m_running.find(hTask);
  // Only a higher whole percent is posted, which keeps frequent notices from flooding the window:
  // after 25, another 25 is dropped and 26 goes out.
  const bool rising = it != m_running.end() && percent > it->second.percent;
  if (rising)
    it->second.percent = percent;
  LeaveCriticalSection(&m_lock);
  if (!rising)
    return;
  DownloadProgressInfo progress;
  progress.m_hTask = hTask;
  progress.m_nPercent = percent;
  PostNotifyRecord(WM_PROTOCOL_DOWNLOAD_PROGRESS, 0, progress);
}

void CProtocolDownloadOutput::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  EnterCriticalSection(&m_lock);
  auto it = m_running.find(hTask);
  if (it == m_running.end() || !m_tasks.Take(hTask)) {
    LeaveCriticalSection(&m_lock);
    return;
  }
  // Copied before the erase, which ends the entry, because the values are used after the lock is
  // left.
  const Running running = it->second;
  m_running.erase(it);
  LeaveCriticalSection(&m_lock);
  OutputDownloadInfo info;
  info.nResult = DownloadResultCode(ret, nHttpErrorCode);
  info.strShareId = running.shareId;
  info.strLocalFile = running.stamp.path;
  info.nTimeCost = int(TicksSince(running.stamp.startTick));
  if (info.nResult == 0)
    info.nFileSize = GetFileSizeByName(running.stamp.path);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadOutput::OnTaskNotifyCompleted(), hTask = %d, ret = %d",
                    hTask, info.nResult);
  PostNotifyRecord(WM_PROTOCOL_OUTPUT_DOWNLOAD, WPARAM(info.nResult), info);
}
