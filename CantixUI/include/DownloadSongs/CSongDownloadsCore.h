#pragma once
// What the song road's download manager and the live rooms' song downloads share: the hidden window their requests
// answer, the windows told about the songs, the tasks by mid (each task's requests are cancelled as it goes) and
// the handlers that are alike in both (track progress, album id, album picture). `owner` names the manager in its
// log lines, `source` in its assertion lines. UI thread; the notify list and the task map have a lock each.
#include <DownloadSongs/CDownloadSongTask.h>
#include <protocol/CHiddenNotifyWindow.h>
#include <protocol/NotifyWindows.h>
#include <protocol/ProtocolRecords.h>

#include <map>
#include <memory>

#include <CantixCommon/CZLPCritSec.h>

#include "report/DownloadReportInfo.h"

// A derived manager destroys its window in its own destructor, while its handler is still there.
class CSongDownloadsCore : public CHiddenNotifyWindow {
 public:
  ~CSongDownloadsCore() override;

  void RegNotifyWnd(HWND hWnd) { m_notifyWnds.Reg(hWnd); }
  void UnRegNotifyWnd(HWND hWnd) { m_notifyWnds.UnReg(hWnd); }
  void PostNotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam) { m_notifyWnds.Post(msg, wParam, lParam); }
  // The mid of the task whose album-id request has the handle; empty when none.
  CStringW GetMidFromTaskHandle(int handle);
  // The mid of the task whose vocal or accompaniment download has the handle; empty when none.
  CStringW GetMidFromInfoHandleForNewCompete(int handle);
  // The accompaniment from the next host; E_FAIL when the mid has no task (0 otherwise, also when no host is
  // left: that ends the song with 1000205).
  HRESULT ReStartDownloadCompete(int handle, const CStringW& mid);

 protected:
  CSongDownloadsCore(const wchar_t* owner, const wchar_t* source) : m_owner(owner), m_source(source) {}
  CDownloadSongTask* FindSongTask(const CStringW& mid);
  // Puts a new task under its mid; the old one (its requests cancelled) goes.
  CDownloadSongTask* ReplaceTask(const CStringW& mid, std::unique_ptr<CDownloadSongTask> task);
  void ClearTasks();
  void PostEnd(int result, const ProtocolSongInfo& info);
  void PostProgress(UINT msg, const CStringW& mid, int percent);
  // The report record of a finished track, with the client's address and DNS.
  static DownloadReportInfo TrackReport(const DownloadCompeteInfo& info, const CStringW& mid);

  HRESULT OnDownloadProgress(DownloadProgressInfo* progress);
  HRESULT OnAlbumIDOK(int ret, int handle);
  HRESULT OnAlbumDownloadOK(int ret, int handle);

  const wchar_t* m_owner;
  const wchar_t* m_source;
  CNotifyWindows m_notifyWnds{m_owner};
  std::map<CStringW, std::unique_ptr<CDownloadSongTask>> m_mapTask;
  CZLPCritSec m_taskLock;
};
