#pragma once
// The record-song dialog: fetches a song's resources, builds the capture graph off the UI thread, records the
// voice (and camera) against the accompaniment with the lyric and score windows following, and previews the take
// before it is saved or published. The main window owns one for the life of the process and hides it between
// songs; it calls StartSong (CCantixDlg::StartPendingSong) with the song record's MID, a second text (unused) and
// the song's name.
//
// Frames (m_FrameTyp): 0 closed, 1 downloading, 2 building the graph, 3 recording, 4 preparing the preview,
// 5 preview. Recording states: 0 stopped, 1 ready, 2 recording, 3 paused, 4 finished. Preview states: 0 stopped,
// 1 ready, 2 playing, 3 paused. Everything runs on the UI thread; engine delegates only post (1228) or paint.
// A take's three files stay until the next take starts or the dialog is torn down.
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CZLPCritSec.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <CantixHBWrapper/ZLRender.h>
#include <HBHost/CHBHostWrapper.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/cstring.h>

#include <atomic>
#include <memory>
#include <vector>

#include "CBuildGraphThread.h"
#include "RecordCompanions.h"

// Window messages of the dialog.
#define WM_RECORD_SCORE_PANEL 1136
#define WM_RECORD_START_SONG 1227
#define WM_RECORD_PLAY_FINISHED 1228
#define WM_RECORD_REVERB_CHOSEN 1324
#define WM_RECORD_PAUSE_TAKE 1525
#define WM_RECORD_DEVICES_CHOSEN 1526
#define WM_RECORD_STOP_TAKE 1527
#define WM_RECORD_LEAVE 1529

class CRecordSongDlg : public CPWHBWindow,
                       public CHBHostWrapper,
                       public IPlayMusicDelegate,
                       public IVideoRenderDelegate {
 public:
  CRecordSongDlg();
  ~CRecordSongDlg() override;

  // ---- CPWHBWindow ----
  STDMETHODIMP OnTimer(UINT id) override;
  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  HRESULT OnHBMsg_PosChanging(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  virtual void OnFinishRecord();

  int OnHBHostEvent(long eventId, void* data) override;

  // ---- engine delegates (engine threads) ----
  HRESULT OnPlayStarted() override { return E_NOTIMPL; }
  HRESULT OnPlayFinished() override;
  HRESULT OnPlayError(HRESULT) override { return E_NOTIMPL; }
  HRESULT InitRenderBuffer(const BITMAPINFOHEADER* header) override;
  HRESULT OnVideoFrame(const BYTE* bytes, int length) override;

  // ---- the dialog ----
  void InitDialog();
  void WindowDestroy();
  void StartSong(const CStringW& mid, const CStringW& second, const CStringW& songName);
  BOOL IsRecordDlgBusy();
  void ShowAndSetForeWnd();
  BOOL ChangeRecordState(int state);
  void ChangeToNewFrame(int frame);
  BOOL CloseRecord();
  BOOL StartRecording();
  void BuildCaptureGraph();
  int DeleteTempFiles();
  void ChangePreviewState(int state);
  HRESULT BuildPreviewGraph();
  void PreparePreview();
  void ApplyCaptureFilterLook();
  void SelectPreviewEffect(int index);
  void SelectPreviewVoice(int index);
  BOOL IsPreviewSaveNeeded();
  void RememberSavedWork(const CStringW& pid);
  // The PID of the work the last output made (empty before one).
  const CStringW& SavedWorkPid() const { return m_strSavedPid; }
  void SaveToLocal();
  void ShareWork();

  // The companions' set (tests put their own before Create).
  void SetCompanions(std::unique_ptr<IRecordCompanions> companions);
  IRecordCompanions* Companions() { return m_pCompanions.get(); }

  // ---- for the owner and the tests ----
  int GetFrame() const { return m_FrameTyp; }
  int GetRecordState() const { return m_nRecordState; }
  int GetPrevRecordState() const { return m_nPrevRecordState; }
  int GetPreviewState() const { return m_nPreviewState; }
  int GetRecordMode() const { return m_nRecordMode; }
  BOOL HasTake() const { return m_bRecorded; }
  const CStringW& GetMid() const { return m_strCantixMID; }
  // The take's files: camera MP4 (empty in sound mode), accompaniment WAV, voice PCM.
  const CStringW& GetCameraFile() const { return m_strCaptureVideoPath; }
  const CStringW& GetAccompanyWav() const { return m_strBkgAudioPath; }
  const CStringW& GetVoicePcm() const { return m_strCapturePcmPath; }
  int GetRecordedMs() const { return m_nRecordedMs; }
  ICantixAVCapture* GetCapture() const { return m_pAVCapture; }
  ICantixPreview* GetPreview() const { return m_pCantixPreview; }
  // The ids of the last successful build: audio capture, audio render, camera.
  CStringW GetLastBuildDevice(int which) const;

 protected:
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnButtonClick(IHBFrame* target);
  void HandleUserMsg(UINT msg, WPARAM wParam, LPARAM lParam);
  HRESULT OnSliderRecordProgress(INVData* data);
  HRESULT OnSliderPreviewProgress(INVData* data);
  HRESULT OnSliderCaptureVolumn(INVData* data);
  HRESULT OnSliderBkgMusicVolumn(INVData* data);
  HRESULT OnSliderCaptureOffset(INVData* data);
  void EnterPreviewFrame();

  // song start, download and build
  void OnStartSongMsg();
  void OnDownloadProgress(UINT msg, WPARAM wParam);
  void OnDownloadComplete(int error, LPARAM record);
  void OnDecodeComplete(int accompany, int second);
  void OnBuildGraphComplete(HRESULT hr);
  void OnDevicesChosen();

  // buttons
  void OnBtnMinimize();
  void FinishRecording();
  void RetryRecording();
  void RetryFromPreview();
  void SwitchRecordMode(int mode);
  void ApplyRecordModeLook(int mode);
  void ToggleGuideVocal();
  void SetGuideVocal(int value);
  void ToggleRomaLyric();
  void OnPreviewPlayClick();
  void OnPreviewOffsetStep(int step);

  // steps shared by the state machine
  BOOL RunTransition(int from, int to);
  void CaptureResume();
  void CapturePause();
  void CaptureStop();
  void FinishTakeUnderLock();
  void PauseUnderMask(bool showResume);
  void TakeScore(int* total);
  void StopPreview();
  void PausePreview();
  void RefreshRecordProgress();
  void RefreshPreviewProgress();
  void LayoutLyric(int frame, int showMode);
  void LayoutScore();
  void ShowScorePanel(BOOL show, BOOL remember);
  void StartTwinkle();
  void StopTwinkle();
  void UpdateVideoModeButton();
  void EnableSaveAsNeeded();
  void MakeRecordPaths();
  void BringToFront();
  unsigned Box(const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* okText = L"");

  static void Hide(IHBFrame* element, BOOL hidden);
  static void Check(IHBFrame* element, BOOL checked);
  static void Enable(IHBFrame* element, BOOL enable);
  static RECT ScreenRectOf(IHBFrame* element);
  RECT WindowRectOf(IHBFrame* element);

  CHBMessageListenerPtr<CRecordSongDlg> m_listener;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  CComPtr<IHBFrame> m_pPrepareRosurceFrame, m_ImagePrepareBkgImg;
  CPWHBStatic m_DownloadProgress, m_SmallTips;
  CStringW m_strTips[2];
  CComPtr<IHBFrame> m_pRecordFrame, m_ImageRecordingBkgImg, m_pMakeVideoRenderSquareImg, m_pRecordTwinkleFrame,
      m_pImageRec, m_BtnClose, m_pRecordMaskFrame, m_BtnMaskStartRecord, m_BtnMaskResumeRecord, m_MaskImageLogo,
      m_BtnLyricRoma, m_BtnRecord;
  CComPtr<IHBFrame> m_pRecordVmrFrame, m_pPreviewVmrFrame;
  CZLRender m_RecordRender;
  CPWHBStatic m_RecordCurPos;
  CPWHBSlider m_RecordProgress;
  CComPtr<IHBFrame> m_RecordBtnOriginal;
  CPWHBButton m_RecordBtnTuning;
  CComPtr<IHBFrame> m_RecordBtnFilter, m_RecordBtnVideoMode, m_RecordBorderVideoMode, m_RecordBtnSoundRecordMode;
  CComPtr<IHBFrame> m_pPreviewFrame, m_ImagePreviewBkgImg, m_PreviewBtnPlay, m_PreviewBtnToLocal;
  CPWHBStatic m_PreviewCurPos;
  CPWHBSlider m_PreviewProgress, m_SliderCaptureVolumn, m_SliderBkgMusicVolumn;
  CZLRender m_PreviewRender;
  CPWHBSlider m_SliderCaptureOffset;
  CComPtr<IHBFrame> m_PreveiewFilterImage[8], m_PreveiewFilterSelectImage[8], m_PreviewFilterText[8];
  CComPtr<IHBFrame> m_PreveiewVoiceImage[4], m_PreveiewVoiceSelectImage[4], m_PreviewVoiceText[4];
  ICantixAVCapture* m_pAVCapture = nullptr;
  ICantixPreview* m_pCantixPreview = nullptr;
  ICantixOutput* m_pOutput = nullptr;
  int m_nPrevRecordState = 0, m_nRecordState = 0;
  int m_nPreviewState = 0, m_nPrevPreviewState = 0;
  // Read by the video delegate on engine threads.
  std::atomic<int> m_FrameTyp{0};
  std::atomic<int> m_nRecordMode{0};
  std::unique_ptr<IRecordCompanions> m_pCompanions;
  int m_nGuideVocal = 0;
  CStringW m_strLastAudioCapture, m_strLastAudioRender, m_strLastVideoCapture;
  CStringW m_strCantixMID;
  CStringW m_strNotePath, m_strLyricPath, m_strRomaLyricPath, m_strAccompanyPcm, m_strSecondPcm, m_strAccompanyAac,
      m_strSecondAac;
  CStringW m_strCaptureVideoPath, m_strBkgAudioPath, m_strCapturePcmPath;
  BOOL m_bRecorded = FALSE;
  int m_nTotalScore = 0, m_nAvgScore = 0;
  std::vector<int> m_vecAllScores;
  BOOL m_bNoteValid = FALSE;
  int m_nScoreRank = 0;
  CStringW m_strRankTips;
  int m_bChampion = 0;
  BOOL m_bShowScore = TRUE;
  BOOL m_bRankTipOpen = TRUE;
  int m_nSavedReverb = 0;
  float m_fSavedVoice = 0, m_fSavedMusic = 0;
  int m_nSavedVoiceChange = 0;
  CStringW m_strSavedPid;
  int m_nRecordedMs = 0;
  CBuildGraphThread m_BuildGraphThread;
  CZLPCritSec m_wndLock;
  BOOL m_bWndWillDestroy = FALSE;
  BOOL m_bOutputBusy = FALSE;
  BOOL m_bTakeBeforeRebuild = FALSE;  // a take was in hand when other devices were chosen
  HWND m_hParentWnd = nullptr;
  std::atomic<HWND> m_hSelf{nullptr};  // the window's handle for the engine threads' posts
};
