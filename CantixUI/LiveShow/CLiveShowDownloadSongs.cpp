/*
 * Runs the download of a live song as a chain of window messages. A start puts a task in place for
 * the song; the song-info reply either ends the song at once or starts the track downloads, the
 * vocal reply starts the accompaniment, and the accompaniment reply posts the end. Tasks answer to
 * this object's window, so a reply handler has to find its task again by song id or download
 * handle, and must cope with a task that is gone. The info, vocal and accompaniment handlers take
 * over the heap record that arrives in lParam.
 */
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <HBHost/CantixHelpers.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CLiveShowDownloadSongs.h>
#include <protocol/ProtocolCommon.h>

#include "report/CReportDownload.h"
#include "report/CReportLiveShow.h"

namespace {

const wchar_t kSource[] = L"LiveShow\\LiveShowDownloadSongs";

}  // namespace

CLiveShowDownloadSongs::CLiveShowDownloadSongs() : CSongDownloadsCore(L"CLiveShowDownloadSongs", kSource) {}

CLiveShowDownloadSongs::~CLiveShowDownloadSongs() {
  // Once the window is gone, no further message can reach HandleMessage() while the tasks are
  // being cleared.
  DestroyWindow();
  Clear();
}

HRESULT CLiveShowDownloadSongs::StartDownloadCantix(const CStringW& mid) {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::StartDownloadCantix(), strMid = %s",
                    mid.GetString());
  // The window must exist before the task does, because the task is given m_hWnd as the place to
  // send its replies.
  if (!IsWindow())
    Create(GetDesktopWindow(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  PostProgress(WM_ON_SONG_DOWNLOAD_START, mid, 0);
  // The mid names the song's cache folder: one that could leave it ends the song before anything is asked.
  if (!IsServiceId(mid)) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongs::StartDownloadCantix(), not a song id");
    // No task is created for a refused id, so a fresh record with the id and 100 percent carries
    // the end. The failure travels in the posted result, which is why S_OK is returned.
    ProtocolSongInfo info;
    info.m_strCantixMid = mid;
    info.m_nPercent = 100;
    PostEnd(kResultTaskGone, info);
    return S_OK;
  }
  // This is only logged; the download goes on without the CDN information.
  if (!CLiveShowDownloadCDNInfo::GetInstance()->IsCDNDownloadFinish())
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongs::StartDownloadCantix(), !IsCDNDownloadFinish()");
  // A second start for the same mid replaces the first task. A late song-info reply of the old one
  // is then recognised by its handle in OnCantixInfoDownloadOk().
  CDownloadSongTask* started = ReplaceTask(mid, std::make_unique<CLiveShowDownloadSongTask>(m_hWnd));
  started->Start(mid);
  return S_OK;
}

CLiveShowDownloadSongTask* CLiveShowDownloadSongs::FindTask(const CStringW& mid) {
  // Every task of this manager is a live one.
  return static_cast<CLiveShowDownloadSongTask*>(FindSongTask(mid));
}

void CLiveShowDownloadSongs::Clear() {
  m_notifyWnds.Clear();
  ClearTasks();
}

LRESULT CLiveShowDownloadSongs::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  switch (msg) {
    case WM_PROTOCOL_SONG_INFO:
      return OnCantixInfoDownloadOk(int(wParam), reinterpret_cast<ProtocolSongInfo*>(lParam));
    case WM_PROTOCOL_DOWNLOAD_PROGRESS:
      return OnDownloadProgress(reinterpret_cast<DownloadProgressInfo*>(lParam));
    case WM_PROTOCOL_ALBUM_ID:
      return OnAlbumIDOK(int(wParam), int(lParam));
    case WM_PROTOCOL_ALBUM_PICTURE:
      return OnAlbumDownloadOK(int(wParam), int(lParam));
    case WM_PROTOCOL_ACCOMPANY_DONE2:
      return OnCantixACcompanyOk(int(wParam), reinterpret_cast<DownloadCompeteInfo*>(lParam));
    case WM_PROTOCOL_SINGER_DONE2:
      return OnCantixSingerOk(int(wParam), reinterpret_cast<DownloadCompeteInfo*>(lParam));
    default:
      handled = FALSE;
      return 0;
  }
}

// Each lyric file is judged by whether it is on disk, not by a download result: 0 is reported when
// it exists and 1 when it does not. The task must have its path names set by then.
void CLiveShowDownloadSongs::ReportLyrics(const CStringW& mid, CLiveShowDownloadSongTask* task) {
  if (!task) {
    LogProtocolAssert(kSource, 323, L"pDownloadSongTask");
    return;
  }
  CReportLiveShow* report = CReportLiveShow::GetInstance();
  report->ReportLiveDownloadLrc(melodex::PathFileExistsW(task->m_strLrcPathName) ? 0 : 1, mid);
  report->ReportLiveDownloadZrc(melodex::PathFileExistsW(task->m_strZrcPathName) ? 0 : 1, mid);
  report->ReportLiveDownloadNote(melodex::PathFileExistsW(task->m_strNotePathName) ? 0 : 1, mid);
}

// Completes the record of a song that ended well; it has to run before PostEnd(), which passes the
// record on.
void CLiveShowDownloadSongs::FillEndPaths(CLiveShowDownloadSongTask* task, ProtocolSongInfo& info) {
  task->FillSongInfoPaths(info, false);
  info.m_nPercent = 100;
}

// The handle is compared before the result is looked at, so a late failure of a replaced task
// cannot end the download that took its place. A failure without any task still posts an end,
// while a success without a task is only logged.
HRESULT CLiveShowDownloadSongs::OnCantixInfoDownloadOk(int ret, ProtocolSongInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 225, L"pSongInfo");
    return E_FAIL;
  }
  std::unique_ptr<ProtocolSongInfo> info(received);
  melodex::WriteLog(melodex::kLogInfo,
                    L"CLiveShowDownloadSongs::OnCantixInfoDownloadOk(), hTask = %u, strCantixMid = %s",
                    unsigned(info->m_hTask), info->m_strCantixMid.GetString());
  CLiveShowDownloadSongTask* task = FindTask(info->m_strCantixMid);
  if (task && task->m_hSongInfoTask != info->m_hTask) {
    // The reply of a task that was replaced meanwhile.
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongs::OnCantixInfoDownloadOk(), not the task's reply");
    return E_FAIL;
  }
  if (ret != 0) {
    info->m_nPercent = 100;
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongs::OnCantixInfoDownloadOk(), dwRet = %d", ret);
    PostEnd(ret, *info);
    return E_FAIL;
  }
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongs::OnCantixInfoDownloadOk(), NULL == pDownloadSongTask");
    return E_FAIL;
  }
  // The id is copied first, because info is moved into the task by the next call and cannot be
  // read after it.
  const CStringW mid = info->m_strCantixMid;
  // A true result means the song ends here with no track download; otherwise the tracks are
  // fetched and the end is posted by a later reply.
  if (task->ReceiveSongInfo(std::move(info))) {
    ProtocolSongInfo* record = task->SongInfo();
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::OnCantixInfoDownloadOk(), strCantixMid = %s",
                      mid.GetString());
    FillEndPaths(task, *record);
    DownloadReportInfo web;
    web.strMid = mid;
    CReportLiveShow::GetInstance()->ReportWebServiceResult(&web);
    ReportLyrics(mid, task);
    PostEnd(0, *record);
    return S_OK;
  }
  task->StartDownloadCompete(2);
  ReportLyrics(mid, task);
  return S_OK;
}

HRESULT CLiveShowDownloadSongs::OnCantixSingerOk(int ret, DownloadCompeteInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 906, L"pDLInfo");
    return E_FAIL;
  }
  // With a copy taken and the heap record freed at once, the returns below need no cleanup of
  // their own.
  const DownloadCompeteInfo info = *received;
  delete received;
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::OnCantixSingerOk(), hTask = %d, strTaskMid = %s",
                    info.m_hTask, info.m_strMid.GetString());
  CLiveShowDownloadSongTask* task = nullptr;
  // Handle 0 together with the cache flag marks a track that was not downloaded. No handle can be
  // looked up then, so the id in the record names the task; in the other case the handle is mapped
  // back to the song id.
  if (info.m_hTask == 0 && info.m_bIsCache == 1) {
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::OnCantixSingerOk(), hTask = %d, Mid = %s",
                      info.m_hTask, info.m_strMid.GetString());
    task = FindTask(info.m_strMid);
    if (!task) {
      LogProtocolAssert(kSource, 929, L"pDownloadSongTask");
      return E_FAIL;
    }
  } else {
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::OnCantixSingerOk(), hTask = %d, dwRet = %d",
                      info.m_hTask, ret);
    const CStringW mid = GetMidFromInfoHandleForNewCompete(info.m_hTask);
    if (mid.IsEmpty()) {
      LogProtocolAssert(kSource, 942, L"!strCantixMid.IsEmpty()");
      return E_FAIL;
    }
    task = FindTask(mid);
    if (!task) {
      LogProtocolAssert(kSource, 945, L"pDownloadSongTask2");
      return E_FAIL;
    }
  }
  // A failed vocal track is not tried again: the accompaniment follows in any case.
  task->StartDownloadCompete(1);
  return S_OK;
}

HRESULT CLiveShowDownloadSongs::OnCantixACcompanyOk(int ret, DownloadCompeteInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 791, L"pDLInfo");
    return E_FAIL;
  }
  const DownloadCompeteInfo info = *received;
  delete received;
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::OnCantixACcompanyOk(), hTask = %d, strTaskMid = %s",
                    info.m_hTask, info.m_strMid.GetString());
  if (info.m_hTask == 0 && info.m_bIsCache == 1) {
    CLiveShowDownloadSongTask* task = FindTask(info.m_strMid);
    if (!task) {
      LogProtocolAssert(kSource, 814, L"pDownloadSongTask");
      return E_FAIL;
    }
    ProtocolSongInfo* record = task->SongInfo();
    // The task's record must still carry the id of the reply, or the end would be posted for
    // another song.
    if (!record || record->m_strCantixMid != info.m_strMid) {
      LogProtocolAssert(kSource, 818, L"pObjNotifySongInfo->m_strCantixMid == strTaskMid");
      return E_FAIL;
    }
    FillEndPaths(task, *record);
    record->m_nDownloadTaskId = info.m_nDownloadTaskId;
    CReportDownload::GetInstance()->ReportTechCgiKind12(info.m_strMid);
    PostEnd(0, *record);
    return S_OK;
  }
  const CStringW mid = GetMidFromInfoHandleForNewCompete(info.m_hTask);
  if (mid.IsEmpty()) {
    LogProtocolAssert(kSource, 845, L"!strCantixMid.IsEmpty()");
    return E_FAIL;
  }
  CLiveShowDownloadSongTask* task = FindTask(mid);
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
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadSongs::OnCantixACcompanyOk(), hTask = %d, dwRet = %d",
                    info.m_hTask, ret);
  // The report is prepared before the branch, since both a success and a failure that is given up
  // send it. A failure that is started again sends none.
  DownloadReportInfo track = TrackReport(info, mid);
  track.nResult = ret;
  if (ret != 0) {
    // After a successful restart nothing is posted, and the song stays open until the next reply.
    // Only a refused restart ends it, with kResultTaskGone.
    if (FAILED(ReStartDownloadCompete(info.m_hTask, mid))) {
      melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadSongs::OnCantixACcompanyOk(), ReStartDownloadCompete Failed");
      CReportDownload::GetInstance()->ReportDownloadTrack(&track);
      PostEnd(kResultTaskGone, *record);
    }
    return S_OK;
  }
  CReportDownload::GetInstance()->ReportDownloadTrack(&track);
  task->m_bAccompanyDone = 1;
  FillEndPaths(task, *record);
  // Both values are written before PostEnd(), so that the posted record holds them.
  record->m_nDownloadTaskId = info.m_nDownloadTaskId;
  record->m_nAccompanySize = info.m_nFileSize;
  PostEnd(0, *record);
  return S_OK;
}
