/*
 * Keeps the download tasks by song id, finds them by id or request handle, and posts start,
 * progress and end records to the listeners. A handler starts from the handle in its message,
 * turns it into a song id by searching the tasks, and then acts on that task or posts for that id.
 * The helpers that touch the map take m_taskLock themselves, but the lock is gone when they
 * return.
 */
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/Log.h>
#include <DownloadSongs/CSongDownloadsCore.h>
#include <HBHost/CantixHelpers.h>
#include <protocol/ProtocolCommon.h>

namespace {
using TaskLock = CZLPAutoLock<CZLPCritSec>;
}  // namespace

CSongDownloadsCore::~CSongDownloadsCore() = default;

// The map keeps ownership, so the pointer is good only until the task is replaced, stopped or
// cleared.
CDownloadSongTask* CSongDownloadsCore::FindSongTask(const CStringW& mid) {
  TaskLock hold(&m_taskLock);
  auto found = m_mapTask.find(mid);
  return found == m_mapTask.end() ? nullptr : found->second.get();
}

CDownloadSongTask* CSongDownloadsCore::ReplaceTask(const CStringW& mid, std::unique_ptr<CDownloadSongTask> task) {
  TaskLock hold(&m_taskLock);
  auto found = m_mapTask.find(mid);
  if (found != m_mapTask.end()) {
    melodex::WriteLog(melodex::kLogInfo, L"%s::StartDownloadCantix(), erase old Task, strMid = %s", m_owner,
                      mid.GetString());
    // Its requests are cancelled as it goes, so no late result of the old task can reach the new one.
    m_mapTask.erase(found);
  }
  // Taken before the move, which leaves the unique_ptr empty.
  CDownloadSongTask* kept = task.get();
  m_mapTask[mid] = std::move(task);
  return kept;
}

void CSongDownloadsCore::ClearTasks() {
  TaskLock hold(&m_taskLock);
  m_mapTask.clear();
}

CStringW CSongDownloadsCore::GetMidFromTaskHandle(int handle) {
  if (!handle) {
    melodex::WriteLog(melodex::kLogError, L"%s::GetMidFromTaskHandle(), NULL == hTaskHandle", m_owner);
    return CStringW();
  }
  TaskLock hold(&m_taskLock);
  for (auto& [mid, task] : m_mapTask) {
    if (!task) {
      LogProtocolAssert(m_source, 581, L"pTask");
      break;
    }
    // Matches the album id request only; the handles of the two tracks are searched in
    // GetMidFromInfoHandleForNewCompete.
    if (task->m_hAlbumIdTask == handle)
      return mid;
  }
  return CStringW();
}

CStringW CSongDownloadsCore::GetMidFromInfoHandleForNewCompete(int handle) {
  if (!handle) {
    melodex::WriteLog(melodex::kLogError, L"%s::GetMidFromInfoHandleForNewCompete(), NULL == hTaskHandle", m_owner);
    return CStringW();
  }
  TaskLock hold(&m_taskLock);
  for (auto& [mid, task] : m_mapTask) {
    if (!task) {
      LogProtocolAssert(m_source, 629, L"pTask");
      break;
    }
    // Either track leads to the same song, so progress and both completion handlers can share this
    // search. The id is returned as a copy, since the map key may go once the lock is released.
    if (task->m_hAccompanyTask == handle || task->m_hSingerTask == handle)
      return mid;
  }
  return CStringW();
}

// Callers pass records from their own stack, so PostRecords must not keep the address.
void CSongDownloadsCore::PostEnd(int result, const ProtocolSongInfo& info) {
  m_notifyWnds.PostRecords<ProtocolSongInfo>(WM_ON_SONG_DOWNLOAD_END, WPARAM(result), nullptr, &info);
}

void CSongDownloadsCore::PostProgress(UINT msg, const CStringW& mid, int percent) {
  SongDownloadProgress progress;
  progress.strMid = mid;
  progress.nPercent = percent;
  m_notifyWnds.PostRecords<SongDownloadProgress>(msg, 0, &progress, nullptr);
}

DownloadReportInfo CSongDownloadsCore::TrackReport(const DownloadCompeteInfo& info, const CStringW& mid) {
  DownloadReportInfo record;
  record.nResult = info.m_nResult;
  record.strMid = mid;
  record.nTimeCost = info.m_nTimeCost;
  record.nDownloadTaskId = info.m_nDownloadTaskId;
  record.strServerIp = info.m_strServerIp;
  record.nServerPort = info.m_nServerPort;
  // These two fields are read at report time and do not come from the download record.
  ReadClientIpConfig(record.strClientIp, record.strLocalDns);
  return record;
}

HRESULT CSongDownloadsCore::OnDownloadProgress(DownloadProgressInfo* received) {
  if (!received) {
    LogProtocolAssert(m_source, 358, L"pDLInfo");
    return E_FAIL;
  }
  const DownloadProgressInfo progress = *received;
  delete received;
  const CStringW mid = GetMidFromInfoHandleForNewCompete(progress.m_hTask);
  if (mid.IsEmpty())
    return E_FAIL;
  // The percent is that of one track. The singer track and the accompaniment are both found under
  // the same id, so listeners can see it rise twice for one song.
  PostProgress(WM_ON_SONG_DOWNLOAD_PROGRESS, mid, progress.m_nPercent);
  return S_OK;
}

// First of two album steps: the id reply starts the picture request. A failure here stops only the
// album part, and no end message is posted.
HRESULT CSongDownloadsCore::OnAlbumIDOK(int ret, int handle) {
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"%s::OnAlbumIDOK(), dwRet = %d", m_owner, ret);
    return E_FAIL;
  }
  const CStringW mid = GetMidFromTaskHandle(handle);
  melodex::WriteLog(melodex::kLogInfo, L"%s::OnAlbumIDOK(), hTask = %u, strCantixMid = %s", m_owner,
                    unsigned(handle), mid.GetString());
  CDownloadSongTask* task = mid.IsEmpty() ? nullptr : FindSongTask(mid);
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"%s::OnCantixInfoDownloadOk(), NULL == pDownloadSongTask", m_owner);
    return E_FAIL;
  }
  melodex::WriteLog(melodex::kLogInfo, L"%s::OnAlbumIDOK(), StartDownloadAlbumPic", m_owner);
  return task->StartDownloadAlbumPic();
}

// The picture's result is only logged, so a missing picture does not hold up or end the song.
HRESULT CSongDownloadsCore::OnAlbumDownloadOK(int ret, int handle) {
  if (ret != 0)
    melodex::WriteLog(melodex::kLogError, L"%s::OnAlbumDownloadOK(), dwRet = %d", m_owner, ret);
  else
    melodex::WriteLog(melodex::kLogInfo, L"%s::OnAlbumDownloadOK(), hTask = %u, strCantixMid = %s", m_owner,
                      unsigned(handle), GetMidFromTaskHandle(handle).GetString());
  return S_OK;
}

HRESULT CSongDownloadsCore::ReStartDownloadCompete(int handle, const CStringW& mid) {
  CDownloadSongTask* task = FindSongTask(mid);
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"%s::ReStartDownloadCompete(), NULL == pDownloadSongTask", m_owner);
    return E_FAIL;
  }
  int newHandle = 0;
  // Only a missing task makes this method fail. When the new request fails, the end is posted here
  // under the old handle, and S_OK tells the caller that the song has been dealt with.
  if (FAILED(task->ReDownloadCompete(newHandle))) {
    ProtocolSongInfo info;
    info.m_hTask = handle;
    info.m_strCantixMid = mid;
    info.m_nPercent = 100;
    PostEnd(kResultNoDownloadHost, info);
  }
  return S_OK;
}
