/*
 * Downloads songs by id and tells the registered windows how each one went. StartDownloadCantix
 * keeps one task per id in m_mapTask and starts it; results come back as window messages, which
 * HandleMessage passes to the On... handlers. The song information comes first, then the singer
 * track, then the accompaniment, whose result ends the song unless the information step already
 * did. The map and m_pLastTask are changed under m_taskLock, and handlers look a task up again by
 * id or request handle, so a reply for a removed task finds nothing to act on.
 */
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <protocol/ProtocolCommon.h>

#include <algorithm>

#include "report/CReportDownload.h"

namespace {

const wchar_t kSource[] = L"DownloadSongs\\DownloadSongs";

using TaskLock = CZLPAutoLock<CZLPCritSec>;

}  // namespace

CDownloadSongs* CDownloadSongs::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CDownloadSongs> instance = [] {
    CZLPSharePtr<CDownloadSongs> made;
    made = new CDownloadSongs;
    return made;
  }();
  // Registered after the instance, so it runs before the instance is destroyed at exit.
  static const bool guarded = (GuardHostsAtExit(), true);
  (void)guarded;
  return instance.Get();
}

CDownloadSongs::CDownloadSongs() : CSongDownloadsCore(L"CDownloadSongs", kSource) {}

CDownloadSongs::~CDownloadSongs() {
  // The window goes first, so no further message can reach a handler while Clear destroys the
  // tasks.
  DestroyWindow();
  Clear();
}

// The window is there to receive messages: its handle is what the tasks and the CDN wait are
// given.
HWND CDownloadSongs::CreateHiddenWindow(HWND parent) {
  return Create(parent, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

HRESULT CDownloadSongs::StartDownloadCantix(const CStringW& mid) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartDownloadCantix(), strMid = %s", mid.GetString());
  // The window has to exist before the task is made, since the task takes m_hWnd in its
  // constructor.
  if (!IsWindow())
    CreateHiddenWindow(GetDesktopWindow());
  // Sent ahead of the id check, so a refused id still gives listeners a start followed by an end.
  PostProgress(WM_ON_SONG_DOWNLOAD_START, mid, 0);
  // The id names the song's cache folder and travels in requests: one that cannot ends the song at once.
  if (!IsServiceId(mid)) {
    ProtocolSongInfo info;
    info.m_strCantixMid = mid;
    info.m_nPercent = 100;
    PostEnd(kResultBadMid, info);
    return S_OK;
  }
  // This is only logged, because StartTracks looks at the CDN names again once the song
  // information is there and waits if it has to.
  if (!CLiveShowDownloadCDNInfo::GetInstance()->IsCDNDownloadFinish())
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::StartDownloadCantix(), !IsCDNDownloadFinish()");
  // The lock stays held over FindTask and ReplaceTask, which take it again on the same thread, so
  // it has to be re-entrant.
  TaskLock hold(&m_taskLock);
  // ReplaceTask destroys an old task of the same id, so m_pLastTask must let go of it first or it
  // would dangle.
  if (m_pLastTask == FindTask(mid))
    m_pLastTask = nullptr;
  auto* started = static_cast<CDownloadSongTask*>(ReplaceTask(mid, std::make_unique<CDownloadSongTask>(m_hWnd)));
  m_pLastTask = started;
  started->Start(mid);
  return S_OK;
}

// Stopping posts no end message. An empty or unknown id counts as success, but without a download
// host the call fails before the id is looked at.
HRESULT CDownloadSongs::StopDownloadCantix(const CStringW& mid) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StopDownloadCantix()");
  if (!GetDownloadHost(kSource, 240))
    return E_FAIL;
  if (mid.IsEmpty()) {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StopDownloadCantix(), strMid is empty");
    return S_OK;
  }
  TaskLock hold(&m_taskLock);
  auto found = m_mapTask.find(mid);
  if (found == m_mapTask.end())
    return S_OK;
  // Each request is cancelled through its own host (a CGI task's handle means nothing to the download host).
  found->second->Cancel();
  // Compared before the erase, which frees the task.
  if (m_pLastTask == found->second.get())
    m_pLastTask = nullptr;
  m_mapTask.erase(found);
  return S_OK;
}

CDownloadSongTask* CDownloadSongs::FindTask(const CStringW& mid) {
  return FindSongTask(mid);
}

CStringW CDownloadSongs::GetSongAlbumUrl(const CStringW& mid) {
  CDownloadSongTask* task = FindTask(mid);
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::GetSongAlbumUrl(), NULL == pTask");
    return CStringW();
  }
  return task->GetAlbumUrl();
}

void CDownloadSongs::Clear() {
  m_notifyWnds.Clear();
  TaskLock hold(&m_taskLock);
  // This pointer only borrows from the map, so it is cleared before the tasks are freed.
  m_pLastTask = nullptr;
  ClearTasks();
}

// For the song information, progress and track messages lParam carries a heap record, which the
// handler frees. For the album messages it is a plain request handle with nothing to free.
LRESULT CDownloadSongs::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  switch (msg) {
    case WM_PROTOCOL_SONG_INFO:
      return OnCantixInfoDownloadOk(int(wParam), reinterpret_cast<ProtocolSongInfo*>(lParam));
    case WM_PROTOCOL_DOWNLOAD_PROGRESS:
      return OnDownloadProgress(reinterpret_cast<DownloadProgressInfo*>(lParam));
    case WM_PROTOCOL_ALBUM_ID:
      return OnAlbumIDOK(int(wParam), int(lParam));
    case WM_PROTOCOL_ALBUM_PICTURE:
      return OnAlbumDownloadOK(int(wParam), int(lParam));
    case WM_PROTOCOL_ACCOMPANY_DONE:
      return OnCantixACcompanyOk(int(wParam), reinterpret_cast<DownloadCompeteInfo*>(lParam));
    case WM_PROTOCOL_SINGER_DONE:
      return OnCantixSingerOk(int(wParam), reinterpret_cast<DownloadCompeteInfo*>(lParam));
    case CLiveShowDownloadCDNInfo::kMsgInfoArrived:
      OnCDNInfoArrived(int(wParam));
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

// Each report gets 0 when the file is on disk and 1 when it is missing, so the task's path names
// must be set before this runs.
void CDownloadSongs::ReportResourceFiles(const CStringW& mid, CDownloadSongTask* task) {
  if (!task) {
    LogProtocolAssert(kSource, 323, L"pDownloadSongTask");
    return;
  }
  CReportDownload::GetInstance()->ReportDownloadLrc(melodex::PathFileExistsW(task->m_strLrcPathName) ? 0 : 1, mid);
  CReportDownload::GetInstance()->ReportDownloadZrc(melodex::PathFileExistsW(task->m_strZrcPathName) ? 0 : 1, mid);
  CReportDownload::GetInstance()->ReportDownloadNote(melodex::PathFileExistsW(task->m_strNotePathName) ? 0 : 1, mid);
}

void CDownloadSongs::ReportTrack(const DownloadCompeteInfo& info, const CStringW& mid) {
  const DownloadReportInfo record = TrackReport(info, mid);
  // The record is a local, so the report object must be done with its address when the call
  // returns.
  CReportDownload::GetInstance()->ReportDownloadTrack(&record);
}

HRESULT CDownloadSongs::OnCantixInfoDownloadOk(int ret, ProtocolSongInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 225, L"pSongInfo");
    return E_FAIL;
  }
  // Takes ownership, so the record is freed on the early returns below until ReceiveSongInfo takes
  // it over.
  std::unique_ptr<ProtocolSongInfo> info(received);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCantixInfoDownloadOk(), hTask = %u, strCantixMid = %s",
                    unsigned(info->m_hTask), info->m_strCantixMid.GetString());
  CDownloadSongTask* task = FindTask(info->m_strCantixMid);
  // A reply of a task that was replaced meanwhile is not this task's.
  if (task && task->m_hSongInfoTask != info->m_hTask)
    task = nullptr;
  // A failure is announced only if the task that asked is still the current one; an old reply must
  // not end the song its successor is loading.
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixInfoDownloadOk(), dwRet = %d", ret);
    info->m_nPercent = 100;
    if (task)
      PostEnd(ret, *info);
    return E_FAIL;
  }
  // Runs before the task check, so a successful reply updates the stored song data even when its
  // task has been stopped or replaced.
  if (FAILED(CantixDataMgr::GetInstance()->UpdateResourceDataByInfoCgi(info->m_strCantixMid, info.get()))) {
    melodex::WriteLog(melodex::kLogError,
                      L"CDownloadSongs::OnCantixInfoDownloadOk(), UpdateResourceDataByInfoCgi failed, Mid = %s",
                      info->m_strCantixMid.GetString());
    LogProtocolAssert(kSource, 262, L"0");
    return E_FAIL;
  }
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixInfoDownloadOk(), NULL == pDownloadSongTask");
    return E_FAIL;
  }
  const CStringW mid = info->m_strCantixMid;
  // On true no track is requested and the song ends here with result 0 and 100 percent; on false
  // the tracks are started. The id was copied above because info is moved away here.
  if (task->ReceiveSongInfo(std::move(info))) {
    ProtocolSongInfo* record = task->SongInfo();
    task->FillSongInfoPaths(*record, false);
    record->m_nPercent = 100;
    // Nothing was downloaded, so the track report is built from a default record, with the song id
    // and the client network fields filled in.
    DownloadCompeteInfo cached;
    ReportTrack(cached, mid);
    ReportResourceFiles(mid, task);
    PostEnd(0, *record);
    return S_OK;
  }
  StartTracks(task);
  ReportResourceFiles(mid, task);
  return S_OK;
}

// Can run twice for one song: from the information reply and, if the CDN names were missing then,
// again from OnCDNInfoArrived.
void CDownloadSongs::StartTracks(CDownloadSongTask* task) {
  CLiveShowDownloadCDNInfo* cdn = CLiveShowDownloadCDNInfo::GetInstance();
  const CdnInfo& names = cdn->m_cdnInfo;
  // A song started right after start-up, before the first CDN information came: it is on its way, so wait. A song
  // that came even before the start-up pass that asks for it (a busy start) asks for it itself.
  const bool noNames = names.strCantixPrefix.IsEmpty() || names.strCantixSuffix.IsEmpty();
  if (noNames && !cdn->WasCDNInfoAsked()) {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartTracks(), asks for the CDN information first");
    cdn->StartGetCDNSpeedInfo();
  }
  // Waiting makes sense only while a request is pending, as its arrival is what wakes the song.
  // With names missing and nothing pending, the code goes on to the track request.
  if (noNames && cdn->IsCDNInfoPending()) {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartTracks(), waits for the CDN information, strMid = %s",
                      task->GetMid().GetString());
    // OnCDNInfoArrived looks for this mark, so it is set before the window is registered for the
    // arrival message.
    task->m_bWaitCdnInfo = 1;
    cdn->WaitForCDNInfo(m_hWnd);
    return;
  }
  // 2 asks for the singer track, whose result message then starts the accompaniment;
  // StartAccompany asks for that one with 1.
  if (FAILED(task->StartDownloadCompete(2))) {
    // Without the singer track the accompaniment still comes, as after a failed singer download.
    StartAccompany(task);
  }
}

void CDownloadSongs::OnCDNInfoArrived(int ret) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCDNInfoArrived(), dwRet = %d", ret);
  // Collected under the lock and started after its release. The pointers are borrowed from the
  // map, so the tasks have to stay there until the second loop is through.
  std::vector<CDownloadSongTask*> waiting;
  {
    TaskLock hold(&m_taskLock);
    for (auto& [mid, task] : m_mapTask) {
      if (task && task->m_bWaitCdnInfo) {
        // Cleared as the task is picked, so a second arrival message does not start the same song
        // again.
        task->m_bWaitCdnInfo = 0;
        waiting.push_back(task.get());
      }
    }
  }
  // Without the information (its request failed) each ends with kResultNoTrack.
  for (CDownloadSongTask* task : waiting)
    StartTracks(task);
}

void CDownloadSongs::StartAccompany(CDownloadSongTask* task) {
  if (SUCCEEDED(task->StartDownloadCompete(1)))
    return;
  // Nothing would ever end the song otherwise.
  melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::StartAccompany(), the accompaniment cannot be asked for");
  // Works on a copy of the stored record, or on an empty one if there is none; the id is set
  // either way so that listeners can match the end to its song.
  ProtocolSongInfo info = task->SongInfo() ? *task->SongInfo() : ProtocolSongInfo();
  info.m_strCantixMid = task->GetMid();
  info.m_nPercent = 100;
  PostEnd(kResultNoTrack, info);
}

HRESULT CDownloadSongs::OnCantixSingerOk(int ret, DownloadCompeteInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 906, L"pDLInfo");
    return E_FAIL;
  }
  const DownloadCompeteInfo info = *received;
  delete received;
  CDownloadSongTask* task = nullptr;
  // A cached track has no request, hence handle 0, and brings its id in the record. Otherwise the
  // id comes from the handle, and a handle that no current task holds stops the handling here.
  if (info.m_hTask == 0 && info.m_bIsCache == 1) {
    task = FindTask(info.m_strMid);
  } else {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCantixSingerOk(), hTask = %d, dwRet = %d", info.m_hTask,
                      ret);
    const CStringW mid = GetMidFromInfoHandleForNewCompete(info.m_hTask);
    if (mid.IsEmpty()) {
      LogProtocolAssert(kSource, 942, L"!strCantixMid.IsEmpty()");
      return E_FAIL;
    }
    task = FindTask(mid);
  }
  if (!task) {
    LogProtocolAssert(kSource, 945, L"pDownloadSongTask2");
    return E_FAIL;
  }
  // Whatever the singer track's result, the accompaniment follows.
  StartAccompany(task);
  return S_OK;
}

HRESULT CDownloadSongs::OnCantixACcompanyOk(int ret, DownloadCompeteInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 791, L"pDLInfo");
    return E_FAIL;
  }
  const DownloadCompeteInfo info = *received;
  delete received;
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCantixACcompanyOk(), hTask = %d, strTaskMid = %s",
                    info.m_hTask, info.m_strMid.GetString());
  CStringW mid;
  if (info.m_hTask == 0 && info.m_bIsCache == 1) {
    mid = info.m_strMid;
  } else {
    mid = GetMidFromInfoHandleForNewCompete(info.m_hTask);
    if (mid.IsEmpty()) {
      LogProtocolAssert(kSource, 845, L"!strCantixMid.IsEmpty()");
      return E_FAIL;
    }
  }
  CDownloadSongTask* task = FindTask(mid);
  if (!task) {
    LogProtocolAssert(kSource, 849, L"pDownloadSongTask2");
    return E_FAIL;
  }
  ProtocolSongInfo* record = task->SongInfo();
  if (!record) {
    LogProtocolAssert(kSource, 852, L"pObjNotifySongInfo2");
    return E_FAIL;
  }
  if (record->m_strCantixMid != mid) {
    LogProtocolAssert(kSource, 853, L"pObjNotifySongInfo2->m_strCantixMid == strCantixMid");
    return E_FAIL;
  }
  // The size is stored only for a good download of known length; a record with size 0 leaves the
  // stored one alone.
  if (info.m_nResult == 0 && info.m_nFileSize != 0 &&
      FAILED(CantixDataMgr::GetInstance()->SetResourceSize(mid, int(info.m_nFileSize)))) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixACcompanyOk(), SetResourceSize failed, Mid = %s",
                      mid.GetString());
    return E_FAIL;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCantixACcompanyOk(), hTask = %d, dwRet = %d", info.m_hTask,
                    ret);
  if (ret == 0) {
    ReportTrack(info, mid);
    task->m_bAccompanyDone = 1;
    task->FillSongInfoPaths(*record, true);
    record->m_nPercent = 100;
    record->m_nAccompanySize = info.m_nFileSize;
    record->m_nDownloadTaskId = info.m_nDownloadTaskId;
    PostEnd(0, *record);
    return S_OK;
  }
  // A failed accompaniment is asked for again. If that request cannot be made,
  // ReStartDownloadCompete posts the end itself and still succeeds, so this branch is left for a
  // task that is no longer in the map and the end is not posted twice.
  if (FAILED(ReStartDownloadCompete(info.m_hTask, mid))) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixACcompanyOk(), ReStartDownloadCompete Failed");
    ReportTrack(info, mid);
    ProtocolSongInfo end = *record;
    end.m_nPercent = 100;
    PostEnd(kResultTaskGone, end);
  }
  return S_OK;
}
