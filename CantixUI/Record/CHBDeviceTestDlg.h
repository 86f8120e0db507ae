#pragma once
// The device test: the user picks and tries the microphone (live level), the reverb, the volumes and the
// loudspeaker (a test sound) on the audio page, and the camera (live picture) on the video page. The choice goes
// into the status manager; hiding the dialog tells the window that opened it (1526, or 1529 when a required device
// is missing). One per process (GetInstance), shown and hidden, never destroyed between uses.
//
// Modes (ShowWithMode): 0 main menu, 1 main menu during a take (pauses it: 1525), 2 after a failed graph build,
// 3 devices changed during a take (stops it: 1527), 4 live room before going live, 5 live rooms. Modes 1 to 3
// answer the record window, the others the owner window. UI thread; the observer and video delegate are called
// on engine threads and only post or paint.
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <CantixHBWrapper/ZLRender.h>
#include <HBHost/AudioNoticeWnd.h>
#include <HBHost/CHBHostWrapper.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/cstring.h>

#include <atomic>

#include "../windows/CBuildVideoTestThread.h"

#define WM_DEVICE_MIC_LEVEL 1124
#define WM_DEVICE_RENDER_LEVEL 1125
#define WM_DEVICE_REFRESH 1126
#define WM_DEVICE_RENDER_TEST_END 1127
#define WM_DEVICE_MIC_TEST_RESULT 1828
#define WM_DEVICE_RENDER_TEST_RESULT 1829
#define WM_DEVICE_CAMERA_GONE 3159

class CHBDeviceTestDlg : public CPWHBWindow,
                         public CHBHostWrapper,
                         public ICantixDeviceObserverDelgate,
                         public IVideoRenderDelegate {
 public:
  enum { TS_Audio = 1, TS_Video = 2 };

  static CHBDeviceTestDlg* GetInstance();
  CHBDeviceTestDlg();
  ~CHBDeviceTestDlg() override;

  STDMETHODIMP OnTimer(UINT id) override;
  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  int OnHBHostEvent(long eventId, void* data) override;

  // engine threads
  HRESULT OnDevicesChanged() override;
  HRESULT OnMicLevel(int level) override;
  HRESULT OnRenderLevel(int level) override;
  HRESULT InitRenderBuffer(const BITMAPINFOHEADER* header) override;
  HRESULT OnVideoFrame(const BYTE* bytes, int length) override;

  void ShowWithMode(int mode);
  void HideDlg();
  void StopAllDeviceTest();
  CStringW GetRenderTestWavPath();
  void SwitchTestPage(int page, BOOL automatic);
  void RefreshDevices();
  void BringToTop();

  void SetRecordWnd(HWND hwnd) { m_hRecordWnd = hwnd; }
  void SetOwnerWnd(HWND hwnd) { m_hOwnerWnd = hwnd; }
  int GetShowContext() const { return m_ShowContext; }
  int GetTestState() const { return m_testState; }
  int GetPeakMicLevel() const { return m_nPeakMicLevel.load(); }
  ICantixDevice* GetDevice() const { return m_pDevice; }

 protected:
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnButtonClick(IHBFrame* target);
  void HandleUserMsg(UINT msg, WPARAM wParam);
  HRESULT OnMicChosen(INVData* data);
  HRESULT OnReverbChosen(INVData* data);
  HRESULT OnRenderChosen(INVData* data);
  HRESULT OnCameraChosen(INVData* data);
  HRESULT OnMicVolume(INVData* data);
  HRESULT OnRenderVolume(INVData* data);
  void MicChosen();
  void RenderChosen();
  void CameraChosen();
  void FillDeviceLists();
  void StartMicTest(const CStringW& id);
  void StartRenderTest(const CStringW& id);
  void StartCameraTest(const CStringW& id);
  void WaitCameraThread();
  void OnMicTestResult(HRESULT hr);
  void OnRenderTestResult(HRESULT hr);
  void OnCameraTestResult(HRESULT hr);
  void OnFinish();
  void OnClose();
  void OnEarBack();
  void NotifyOpener(UINT msg, WPARAM wParam);
  unsigned Box(const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* okText = L"");

  CComPtr<IHBFrame> m_pAudioTestFrame, m_pVideoTestFrame;
  CPWHBStatic m_Title;
  CPWHBComboBox2 m_ComboCapture, m_ComboFilter;
  CPWHBSlider m_SliderCaptureVol, m_SliderCaptureDec;
  CPWHBComboBox2 m_ComboRender;
  CPWHBSlider m_SliderRenderVol, m_SliderRenderDec;
  CPWHBComboBox2 m_ComboCamera;
  CComPtr<IHBFrame> m_pVMRFrame, m_pVideoRenderFrame;
  CZLRender m_VideoRender;
  CHBMessageListenerPtr<CHBDeviceTestDlg> m_listener;
  ICantixDevice* m_pDevice = nullptr;
  CantixDeviceList m_vecCapture, m_vecRender, m_vecCamera;
  CStringW m_strCameraInUseId, m_strCameraInUseName;
  int m_testState = TS_Audio;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  CComPtr<IHBFrame> m_BtnPrev, m_BtnNext, m_BtnEnableEarBack, m_BtnPrevVideo, m_BtnNextVideo, m_BtnIgnoreVideoSetting;
  HWND m_hRecordWnd = nullptr;
  HWND m_hOwnerWnd = nullptr;
  int m_ShowContext = 0;
  BOOL m_bNotifyOnHide = TRUE;
  BOOL m_bShown = FALSE;
  CBuildVideoTestThread m_VideoTestThread;
  CAudioDeviceCheckMsgWnd m_DeviceCheckMsg;
  CAudioCaptureDBMsgWnd m_CaptureDBMsg;
  std::atomic<int> m_nPeakMicLevel{0};
  BOOL m_bPageLock = FALSE;
  std::atomic<HWND> m_hSelf{nullptr};  // the window's handle for the engine threads' posts
};
