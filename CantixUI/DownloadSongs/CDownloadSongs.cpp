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

class Hold {
 public:
  explicit Hold(CRITICAL_SECTION* lock) : m_lock(lock) { EnterCriticalSection(m_lock); }
  ~Hold() { LeaveCriticalSection(m_lock); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION* m_lock;
};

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

CDownloadSongs::CDownloadSongs() {
  InitializeCriticalSection(&m_notifyLock);
  InitializeCriticalSection(&m_taskLock);
}

CDownloadSongs::~CDownloadSongs() {
  DestroyWindow();
  Clear();
  DeleteCriticalSection(&m_taskLock);
  DeleteCriticalSection(&m_notifyLock);
}

HWND CDownloadSongs::CreateHiddenWindow(HWND parent) {
  return Create(parent, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
}

void CDownloadSongs::RegNotifyWnd(HWND hWnd) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::RegNotifyWnd(), hWnd = %d", int(intptr_t(hWnd)));
  Hold hold(&m_notifyLock);
  if (hWnd && std::find(m_vecNotifyWnd.begin(), m_vecNotifyWnd.end(), hWnd) == m_vecNotifyWnd.end())
    m_vecNotifyWnd.push_back(hWnd);
}

void CDownloadSongs::UnRegNotifyWnd(HWND hWnd) {
  Hold hold(&m_notifyLock);
  auto found = std::find(m_vecNotifyWnd.begin(), m_vecNotifyWnd.end(), hWnd);
  if (found == m_vecNotifyWnd.end()) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::UnRegNotifyWnd(), hWnd = %d", int(intptr_t(hWnd)));
    return;
  }
  m_vecNotifyWnd.erase(found);
}

void CDownloadSongs::PostNotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  Hold hold(&m_notifyLock);
  for (HWND hWnd : m_vecNotifyWnd)
    if (hWnd)
      PostMessageW(hWnd, msg, wParam, lParam);
}

template <class Record>
void CDownloadSongs::PostRecordToWindows(UINT msg, WPARAM wParam, const Record* wRecord, const Record* lRecord) {
  Hold hold(&m_notifyLock);
  for (HWND hWnd : m_vecNotifyWnd) {
    if (!hWnd)
      continue;
    Record* w = wRecord ? new Record(*wRecord) : nullptr;
    Record* l = lRecord ? new Record(*lRecord) : nullptr;
    // A window that goes before it reads the message leaves its copies to be freed by the queue.
    win::PostedRecordDrop drop = w ? [](WPARAM wp, LPARAM lp) {
      delete reinterpret_cast<Record*>(wp);
      delete reinterpret_cast<Record*>(lp);
    } : [](WPARAM, LPARAM lp) { delete reinterpret_cast<Record*>(lp); };
    if (!win::PostMessageOwning(hWnd, msg, w ? reinterpret_cast<WPARAM>(w) : wParam, reinterpret_cast<LPARAM>(l),
                                drop)) {
      delete w;
      delete l;
    }
  }
}

void CDownloadSongs::PostEnd(int result, const ProtocolSongInfo& info) {
  PostRecordToWindows<ProtocolSongInfo>(WM_ON_SONG_DOWNLOAD_END, WPARAM(result), nullptr, &info);
}

void CDownloadSongs::PostProgress(UINT msg, const CStringW& mid, int percent) {
  SongDownloadProgress progress;
  progress.strMid = mid;
  progress.nPercent = percent;
  PostRecordToWindows<SongDownloadProgress>(msg, 0, &progress, nullptr);
}

HRESULT CDownloadSongs::StartDownloadCantix(const CStringW& mid) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartDownloadCantix(), strMid = %s", mid.GetString());
  if (!IsWindow())
    CreateHiddenWindow(GetDesktopWindow());
  PostProgress(WM_ON_SONG_DOWNLOAD_START, mid, 0);
  // The id names the song's cache folder and travels in requests: one that cannot ends the song at once.
  if (!IsServiceId(mid)) {
    ProtocolSongInfo info;
    info.m_strCantixMid = mid;
    info.m_nPercent = 100;
    PostEnd(kResultBadMid, info);
    return S_OK;
  }
  if (!CLiveShowDownloadCDNInfo::GetInstance()->IsCDNDownloadFinish())
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::StartDownloadCantix(), !IsCDNDownloadFinish()");
  Hold hold(&m_taskLock);
  auto found = m_mapTask.find(mid);
  if (found != m_mapTask.end()) {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartDownloadCantix(), erase old Task, strMid = %s",
                      mid.GetString());
    if (m_pLastTask == found->second.get())
      m_pLastTask = nullptr;
    // Its requests are cancelled as it goes, so no late result of the old task can reach the new one.
    m_mapTask.erase(found);
  }
  auto task = std::make_unique<CDownloadSongTask>(m_hWnd);
  m_pLastTask = task.get();
  CDownloadSongTask* started = task.get();
  m_mapTask[mid] = std::move(task);
  started->Start(mid);
  return S_OK;
}

HRESULT CDownloadSongs::StopDownloadCantix(const CStringW& mid) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StopDownloadCantix()");
  if (!GetDownloadHost(kSource, 240))
    return E_FAIL;
  if (mid.IsEmpty()) {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StopDownloadCantix(), strMid is empty");
    return S_OK;
  }
  Hold hold(&m_taskLock);
  auto found = m_mapTask.find(mid);
  if (found == m_mapTask.end())
    return S_OK;
  // Each request is cancelled through its own host (a CGI task's handle means nothing to the download host).
  found->second->Cancel();
  if (m_pLastTask == found->second.get())
    m_pLastTask = nullptr;
  m_mapTask.erase(found);
  return S_OK;
}

CDownloadSongTask* CDownloadSongs::FindTask(const CStringW& mid) {
  Hold hold(&m_taskLock);
  auto found = m_mapTask.find(mid);
  return found == m_mapTask.end() ? nullptr : found->second.get();
}

CStringW CDownloadSongs::GetMidFromTaskHandle(int handle) {
  if (!handle) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::GetMidFromTaskHandle(), NULL == hTaskHandle");
    return CStringW();
  }
  Hold hold(&m_taskLock);
  for (auto& [mid, task] : m_mapTask) {
    if (!task) {
      LogProtocolAssert(kSource, 581, L"pTask");
      break;
    }
    if (task->m_hAlbumIdTask == handle)
      return mid;
  }
  return CStringW();
}

CStringW CDownloadSongs::GetMidFromInfoHandleForNewCompete(int handle) {
  if (!handle) {
    melodex::WriteLog(melodex::kLogError,
                      L"CDownloadSongs::GetMidFromInfoHandleForNewCompete(), NULL == hTaskHandle");
    return CStringW();
  }
  Hold hold(&m_taskLock);
  for (auto& [mid, task] : m_mapTask) {
    if (!task) {
      LogProtocolAssert(kSource, 629, L"pTask");
      break;
    }
    if (task->m_hAccompanyTask == handle || task->m_hSingerTask == handle)
      return mid;
  }
  return CStringW();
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
  {
    Hold hold(&m_notifyLock);
    m_vecNotifyWnd.clear();
  }
  Hold hold(&m_taskLock);
  m_pLastTask = nullptr;
  m_mapTask.clear();
}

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
  DownloadReportInfo record;
  record.nResult = info.m_nResult;
  record.strMid = mid;
  record.nTimeCost = info.m_nTimeCost;
  record.nDownloadTaskId = info.m_nDownloadTaskId;
  record.strServerIp = info.m_strServerIp;
  record.nServerPort = info.m_nServerPort;
  ReadClientIpConfig(record.strClientIp, record.strLocalDns);
  CReportDownload::GetInstance()->ReportDownloadTrack(&record);
}

HRESULT CDownloadSongs::OnCantixInfoDownloadOk(int ret, ProtocolSongInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 225, L"pSongInfo");
    return E_FAIL;
  }
  std::unique_ptr<ProtocolSongInfo> info(received);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCantixInfoDownloadOk(), hTask = %u, strCantixMid = %s",
                    unsigned(info->m_hTask), info->m_strCantixMid.GetString());
  CDownloadSongTask* task = FindTask(info->m_strCantixMid);
  // A reply of a task that was replaced meanwhile is not this task's.
  if (task && task->m_hSongInfoTask != info->m_hTask)
    task = nullptr;
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixInfoDownloadOk(), dwRet = %d", ret);
    info->m_nPercent = 100;
    if (task)
      PostEnd(ret, *info);
    return E_FAIL;
  }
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
  task->m_bInfoReceived = 1;
  task->SetSongInfo(std::move(info));
  task->TakeFileIds();
  task->HandleNoteZrc();
  ProtocolSongInfo* record = task->SongInfo();
  const DWORD singerLength = GetFileSizeByName(task->m_strCantixSingerPathName);
  const DWORD accompanyLength = GetFileSizeByName(task->m_strAccompanyPathName);
  if (singerLength && accompanyLength) {
    melodex::WriteLog(melodex::kLogInfo,
                      L"CDownloadSongs::OnCantixInfoDownloadOk(), dwFileSingerLen = %u, dwFileAccompanyLen = %u",
                      unsigned(singerLength), unsigned(accompanyLength));
    task->FillSongInfoPaths(*record, false);
    record->m_nPercent = 100;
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
  if (noNames && cdn->IsCDNInfoPending()) {
    melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::StartTracks(), waits for the CDN information, strMid = %s",
                      task->GetMid().GetString());
    task->m_bWaitCdnInfo = 1;
    cdn->WaitForCDNInfo(m_hWnd);
    return;
  }
  if (FAILED(task->StartDownloadCompete(2))) {
    // Without the singer track the accompaniment still comes, as after a failed singer download.
    StartAccompany(task);
  }
}

void CDownloadSongs::OnCDNInfoArrived(int ret) {
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnCDNInfoArrived(), dwRet = %d", ret);
  std::vector<CDownloadSongTask*> waiting;
  {
    Hold hold(&m_taskLock);
    for (auto& [mid, task] : m_mapTask) {
      if (task && task->m_bWaitCdnInfo) {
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
  ProtocolSongInfo info = task->SongInfo() ? *task->SongInfo() : ProtocolSongInfo();
  info.m_strCantixMid = task->GetMid();
  info.m_nPercent = 100;
  PostEnd(kResultNoTrack, info);
}

HRESULT CDownloadSongs::OnDownloadProgress(DownloadProgressInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 358, L"pDLInfo");
    return E_FAIL;
  }
  const DownloadProgressInfo progress = *received;
  delete received;
  const CStringW mid = GetMidFromInfoHandleForNewCompete(progress.m_hTask);
  if (mid.IsEmpty())
    return E_FAIL;
  PostProgress(WM_ON_SONG_DOWNLOAD_PROGRESS, mid, progress.m_nPercent);
  return S_OK;
}

HRESULT CDownloadSongs::OnCantixSingerOk(int ret, DownloadCompeteInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 906, L"pDLInfo");
    return E_FAIL;
  }
  const DownloadCompeteInfo info = *received;
  delete received;
  CDownloadSongTask* task = nullptr;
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
  if (FAILED(ReStartDownloadCompete(info.m_hTask, mid))) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixACcompanyOk(), ReStartDownloadCompete Failed");
    ReportTrack(info, mid);
    ProtocolSongInfo end = *record;
    end.m_nPercent = 100;
    PostEnd(kResultTaskGone, end);
  }
  return S_OK;
}

HRESULT CDownloadSongs::ReStartDownloadCompete(int handle, const CStringW& mid) {
  CDownloadSongTask* task = FindTask(mid);
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::ReStartDownloadCompete(), NULL == pDownloadSongTask");
    return E_FAIL;
  }
  int newHandle = 0;
  if (FAILED(task->ReDownloadCompete(newHandle))) {
    ProtocolSongInfo info;
    info.m_hTask = handle;
    info.m_strCantixMid = mid;
    info.m_nPercent = 100;
    PostEnd(kResultNoDownloadHost, info);
  }
  return S_OK;
}

HRESULT CDownloadSongs::OnAlbumIDOK(int ret, int handle) {
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnAlbumIDOK(), dwRet = %d", ret);
    return E_FAIL;
  }
  const CStringW mid = GetMidFromTaskHandle(handle);
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnAlbumIDOK(), hTask = %u, strCantixMid = %s",
                    unsigned(handle), mid.GetString());
  CDownloadSongTask* task = mid.IsEmpty() ? nullptr : FindTask(mid);
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixInfoDownloadOk(), NULL == pDownloadSongTask");
    return E_FAIL;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CDownloadSongs::OnAlbumIDOK(), StartDownloadAlbumPic");
  return task->StartDownloadAlbumPic();
}

HRESULT CDownloadSongs::OnAlbumDownloadOK(int ret, int handle) {
  if (ret != 0)
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnAlbumDownloadOK(), dwRet = %d", ret);
  return S_OK;
}
