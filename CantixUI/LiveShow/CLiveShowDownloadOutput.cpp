/*
 * Fetches the files of works by share id, with one task per id, and tells the registered windows
 * how each download ended. The tasks send their requests with this object's window as the
 * receiver, so replies come back through HandleMessage and are handed to the task they belong to:
 * output info by share id, song info by mid. The finished download is reported and passed on to
 * the registered windows. m_taskLock covers the map only; a task pointer taken from it is good for
 * as long as its entry stays in the map.
 */
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/Log.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <LiveShow/CLiveShowDownloadOutput.h>
#include <protocol/ProtocolCommon.h>

#include "report/CReportLiveShow.h"

namespace {

const wchar_t kSource[] = L"LiveShow\\LiveShowDownloadOutput";

using TaskLock = CZLPAutoLock<CZLPCritSec>;

}  // namespace

CLiveShowDownloadOutput::~CLiveShowDownloadOutput() {
  // With the window gone first, no reply is dispatched here while the tasks are being released.
  // Clearing the map destroys the tasks, and each one cancels its own requests.
  DestroyWindow();
  m_notifyWnds.Clear();
  TaskLock hold(&m_taskLock);
  m_mapTask.clear();
}

// Starting a share id that is already running drops the old task and begins again. The outcome
// reaches the registered windows later as WM_PROTOCOL_OUTPUT_DOWNLOAD.
void CLiveShowDownloadOutput::StartDownloadOutput(const CStringW& mid, const CStringW& shareId,
                                                  const CStringW& ugcId) {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutput::StartDownloadOutput(), strShareID = %s",
                    shareId.GetString());
  if (!IsWindow())
    Create(GetDesktopWindow(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  m_strMid = mid;
  m_strShareID = shareId;
  m_strUgcID = ugcId;
  // The share id names the work's file: one that could leave the temporary folder ends the work at once.
  if (!IsServiceId(shareId)) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadOutput::StartDownloadOutput(), not a share id");
    PostFailed();
    return;
  }
  // An unfinished server race is noted but does not hold the download back.
  if (!CLiveShowDownloadCDNInfo::GetInstance()->IsCDNDownloadFinish())
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadOutput::StartDownloadOutput(), !IsCDNDownloadFinish()");
  CLiveShowDownloadOutputTask* task = nullptr;
  {
    TaskLock hold(&m_taskLock);
    auto found = m_mapTask.find(shareId);
    if (found != m_mapTask.end()) {
      melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutput::StartDownloadOutput(), Task exists, strShareID = %s",
                        shareId.GetString());
      m_mapTask.erase(found);  // its requests are cancelled as it goes
    }
    // The task gets the window created above, so that has to exist by now. It is put in the map
    // before it starts, because the reply is matched through the map.
    auto made = std::make_unique<CLiveShowDownloadOutputTask>(m_hWnd);
    task = made.get();
    m_mapTask[shareId] = std::move(made);
  }
  task->StartDownloadOutput(mid, shareId, ugcId);
}

CLiveShowDownloadOutputTask* CLiveShowDownloadOutput::FindTask(const CStringW& shareId) {
  TaskLock hold(&m_taskLock);
  auto found = m_mapTask.find(shareId);
  return found == m_mapTask.end() ? nullptr : found->second.get();
}

// Each lParam here is a heap record that must be taken over by someone. The handlers do so for
// three of the messages; progress records go no further and are deleted on the spot.
LRESULT CLiveShowDownloadOutput::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  switch (msg) {
    case WM_PROTOCOL_OUTPUT_INFO:
      OnOutputInfoCompleted(int(wParam), reinterpret_cast<OutputInfo*>(lParam));
      return 0;
    case WM_PROTOCOL_SONG_INFO:
      OnOutputSongInfoCompleted(int(wParam), reinterpret_cast<ProtocolSongInfo*>(lParam));
      return 0;
    case WM_PROTOCOL_OUTPUT_DOWNLOAD:
      OnDownloadOutputComplete(int(wParam), reinterpret_cast<OutputDownloadInfo*>(lParam));
      return 0;
    case WM_PROTOCOL_DOWNLOAD_PROGRESS:
      delete reinterpret_cast<DownloadProgressInfo*>(lParam);  // not shown
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

void CLiveShowDownloadOutput::PostFailed() {
  // Carries no record, so a receiver of WM_PROTOCOL_OUTPUT_DOWNLOAD must check the code or the
  // pointer before it reads lParam.
  m_notifyWnds.Post(WM_PROTOCOL_OUTPUT_DOWNLOAD, WPARAM(kResultOutputInfoFailed), 0);
}

// Takes the record over at once, so each early return frees it. The registered windows see the one
// code kResultOutputInfoFailed; the actual error is only in the log.
void CLiveShowDownloadOutput::OnOutputInfoCompleted(int ret, OutputInfo* received) {
  std::unique_ptr<OutputInfo> info(received);
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadOutput::OnOutputInfoCompleted(), dwRet = %d", ret);
    PostFailed();
    return;
  }
  if (!info) {
    LogProtocolAssert(kSource, 123, L"pParam");
    return;
  }
  CLiveShowDownloadOutputTask* task = FindTask(info->strShareId);
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadOutput::OnOutputInfoCompleted(), strShareID = %s not found",
                      info->strShareId.GetString());
    return;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutput::OnOutputInfoCompleted(), strShareID = %s",
                    info->strShareId.GetString());
  // Nothing to download would leave the room waiting for good.
  if (!task->OnOutputInfoCompleted(info.release()))
    PostFailed();
}

// Matched by mid, not by share id. If two tasks have the same mid the first in map order takes the
// reply, which does no harm because the lyric files are named after the record's own mid. A failed
// reply is passed on as well; the task logs it.
void CLiveShowDownloadOutput::OnOutputSongInfoCompleted(int ret, ProtocolSongInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 171, L"pSongInfo");
    return;
  }
  std::unique_ptr<ProtocolSongInfo> info(received);
  melodex::WriteLog(melodex::kLogInfo,
                    L"CLiveShowDownloadOutput::OnOutputSongInfoCompleted(), hTask = %u, strCantixMid = %s",
                    unsigned(info->m_hTask), info->m_strCantixMid.GetString());
  if (info->m_strCantixMid.IsEmpty())
    return;
  CLiveShowDownloadOutputTask* task = nullptr;
  {
    TaskLock hold(&m_taskLock);
    for (auto& [shareId, candidate] : m_mapTask)
      if (candidate && candidate->m_strMid == info->m_strCantixMid) {
        task = candidate.get();
        break;
      }
  }
  if (!task) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadOutput::OnOutputSongInfoCompleted(), strMid = %s not found",
                      info->m_strCantixMid.GetString());
    return;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutput::OnOutputSongInfoCompleted(), strMid = %s",
                    info->m_strCantixMid.GetString());
  task->OnOutputSongInfoCompleted(ret, info.release());
}

void CLiveShowDownloadOutput::OnDownloadOutputComplete(int ret, OutputDownloadInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 219, L"pDLInfo");
    return;
  }
  std::unique_ptr<OutputDownloadInfo> info(received);
  // Reported for failures too, as ret goes along with the size and time. The record stays owned
  // here and is freed on return. The finished task stays in m_mapTask until its share id is
  // started again or this object goes.
  CReportLiveShow::GetInstance()->ReportLiveEvent58(ret, info->strShareId, int(info->nFileSize), info->nTimeCost);
  m_notifyWnds.PostRecords<OutputDownloadInfo>(WM_PROTOCOL_OUTPUT_DOWNLOAD, WPARAM(ret), nullptr, info.get());
}
