#pragma once
// Turns a finished take into a work: the engine's output mixes accompaniment and voice with the chosen effects
// into one file, which moves into the works folder under a new catalogue record; when publishing, the work then
// goes to the upload manager and, after the upload, the publish-complete page runs; once it has closed the local
// work and its record are deleted. Failures of output or upload keep the local work. One process-wide window
// (GetInstance), run modally by its caller:
//   1. refuse when IsWindow() ("正在输出另一作品，请稍候");
//   2. SetCaptureFiles, SetMID, the score members, m_nVoiceDelayMs, m_nProductDuration, SetNotePath, SetDesc when
//      publishing, m_nOutputType 0 (save) or 1 (publish);
//   3. StartOutput(parent, PID) (empty PID: a new work; a saved work's PID: publish it);
//   4. DoModal(1); 5. read GetPID() and m_bCanceled.
// UI thread, except the three output delegate calls, which come on the engine's output thread.
#include <CantixAVCapture/ICantixOutput.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>
#include <upload/CProtocolUploadSongsTcp.h>
#include <win/cstring.h>

#include <atomic>
#include <vector>

#include "Record/CPublishCompleteWnd.h"

class IStatusMgrHost;

// Posted by the output progress window to itself.
inline constexpr UINT WM_OUTPUT_START = 1424;
inline constexpr UINT WM_OUTPUT_PROGRESS = 1425;
inline constexpr UINT WM_OUTPUT_COMPLETE = 1426;

class COutputProgressWnd : public CPWHBWindow, public ICantixOutputDelegate, public NSUpload::IDelegate {
 public:
  static constexpr UINT kUploadTimer = 768;

  static COutputProgressWnd* GetInstance();
  COutputProgressWnd();
  ~COutputProgressWnd() override;

  STDMETHODIMP OnTimer(UINT id) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;

  HRESULT OnOutputStart() override;
  HRESULT OnOutputProgress(float fraction) override;
  HRESULT OnOutputComplete(BOOL success) override;

  void OnUploadStart(const CString& pid) override;
  void OnUploadProgress(const CString& pid, uint64_t done, uint64_t total) override;
  void OnUploadComplete(const CString& pid, int code, const CString& shareId, const CString& detail) override;

  void SetCaptureFiles(const CString& video, const CString& music, const CString& voice);
  void SetMID(const CString& mid) { m_strMID = mid; }
  void SetDesc(const CString& desc) { m_strDesc = desc; }
  void SetNotePath(const CString& path) { m_strNotePath = path; }
  void StartOutput(HWND parent, const CString& pid);
  CString GetPID() const { return m_strPID; }
  // Cancels the upload, stops the engine, closes the publish-complete page and this window.
  void CancelAll();
  // The login window that takes 10103 after an upload refused for the login (the login manager sets it).
  static void SetLoginWindowGetter(HWND (*getter)());

  // Written by the caller.
  int m_nOutputType = 0;  // 0 save locally, 1 publish
  int m_nScore = 0;
  std::vector<int> m_vecAllScores;
  int m_nScoreRank = 0;
  int m_bNoteValid = 0;
  int m_nVoiceDelayMs = 0;
  int m_nProductDuration = 0;
  // Read by the caller.
  int m_bCanceled = 0;

  // State, for the callers' and the tests' reading.
  std::atomic<float> m_fProgress{0};  // written by the output thread, read on the UI thread
  CString m_strTempOutputPath;
  CString m_strOutputPath;
  CPublishCompleteWnd m_publishCompleteWnd;

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void HandleUserMsg(UINT msg, WPARAM wParam);
  void OnButtonClick(const std::wstring& name);
  int ConfirmCancel();
  void PrepareTempOutputPath();
  bool HasVideo() const;
  void SetProgressText(int percent);
  void ShowProgressFrame();
  void StartUpload();
  void ShowPublishComplete(HWND owner);
  void DeleteLocalWork();
  void ReportUploadError(int code, const CString& detail);

  CHBMessageListenerPtr<COutputProgressWnd> m_listener;
  CComPtr<IHBFrame> m_pProgressFrame;
  CComPtr<IHBFrame> m_pFinishFrame;
  CPWHBStatic m_staticProgress;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  ICantixOutput* m_pOutput = nullptr;
  CString m_strVideoFile;
  CString m_strMusicFile;
  CString m_strVoiceFile;
  CString m_strNotePath;
  CString m_strPID;
  CString m_strMID;
  CString m_strDesc;
  CPWHBMessageBox* m_pCancelMsgBox = nullptr;
  bool m_bCancelAsking = false;
  std::atomic<HWND> m_hSelf{nullptr};  // the window's handle, for the engine thread's posts
  HWND m_hPageOwner = nullptr;  // the caller's window, which holds the page once this window is gone
};
