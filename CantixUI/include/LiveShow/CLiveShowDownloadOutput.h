#pragma once
// The live rooms' work downloads: a published work (by share id) fetched for a room to play, one
// CLiveShowDownloadOutputTask per share id. Registered windows (the anchor window) get 22841: wParam the
// download's result and lParam a new OutputDownloadInfo (the receiver frees it), or 1000215 with lParam 0 when the
// work's detail failed or names nothing to download. The song information of a work's song goes to the first task
// (by share id) of that song.
//
// A member of the live play-song manager, one per process, on the UI thread: the requests' results arrive at its
// hidden window. A replaced task's requests are cancelled as it goes.
#include <protocol/CHiddenNotifyWindow.h>
#include <protocol/NotifyWindows.h>

#include <map>
#include <memory>

#include <CantixCommon/CZLPCritSec.h>
#include <LiveShow/CLiveShowDownloadOutputTask.h>

class CLiveShowDownloadOutput : public CHiddenNotifyWindow {
 public:
  CLiveShowDownloadOutput() = default;
  ~CLiveShowDownloadOutput() override;

  void RegNotifyWnd(HWND hWnd) { m_notifyWnds.Reg(hWnd); }
  void UnRegNotifyWnd(HWND hWnd) { m_notifyWnds.UnReg(hWnd); }
  void PostNotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam) { m_notifyWnds.Post(msg, wParam, lParam); }
  void StartDownloadOutput(const CStringW& mid, const CStringW& shareId, const CStringW& ugcId);
  CLiveShowDownloadOutputTask* FindTask(const CStringW& shareId);

  CStringW m_strMid, m_strShareID, m_strUgcID;

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  void OnOutputInfoCompleted(int ret, OutputInfo* info);
  void OnOutputSongInfoCompleted(int ret, ProtocolSongInfo* info);
  void OnDownloadOutputComplete(int ret, OutputDownloadInfo* info);
  void PostFailed();

  CNotifyWindows m_notifyWnds{L"CLiveShowDownloadOutput"};
  std::map<CStringW, std::unique_ptr<CLiveShowDownloadOutputTask>> m_mapTask;
  CZLPCritSec m_taskLock;
};
