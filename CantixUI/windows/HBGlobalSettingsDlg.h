#pragma once
// The client's global settings: the microphone and loudspeaker page, the camera page and the live-room page
// (theme and cover picture). The values chosen go into the status manager and to the device object at once.
// One object per process (GetInstance). The snapshot window and the picture editor of the cover belong to the
// avatar editor, which is not built yet: the snapshot button and a picked picture answer with the failure path.
// What the dialog shows (message boxes) goes through a replaceable function. The window ("GlobalSettings" of
// "GlobalSettings.xml") binds its tabs, lists, sliders and live page to these paths; the cover's file is chosen
// on the worker thread and checked on the UI thread. UI thread.
#include <CantixAVCapture/ICantixDevice.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <win/cstring.h>

#include <atomic>
#include <functional>
#include <vector>

class IStatusMgrHost;

class CHBGlobalSettingsDlg : public CPWHBWindow, public ICantixDeviceObserverDelgate {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:GlobalSettings.xml|GlobalSettings";
  static constexpr UINT kCoverPicked = 10091;
  static constexpr UINT kMicTestResult = 1828;  // wParam the microphone test's HRESULT
  static constexpr UINT kMicLevel = 1124;
  static constexpr UINT kRenderLevel = 1125;
  static constexpr UINT kRefreshDevices = 1126;  // wParam 1: a change (refreshed 500 ms after the last one)
  enum Page { kAudioPage = 1, kVideoPage = 2, kLivePage = 3 };
  enum CoverCheck { kCoverOk, kCoverTooLarge, kCoverUnsupported, kCoverUnreadable };
  static constexpr unsigned long long kMaxCoverBytes = 0xA00000;  // 10 MB
  static constexpr int kMaxThemeLength = 20;
  static constexpr int kFirstReverb = 10;
  static const wchar_t* const kReverbNames[8];

  static CHBGlobalSettingsDlg* GetInstance();
  CHBGlobalSettingsDlg();
  ~CHBGlobalSettingsDlg() override;

  // The window under `parent`, its elements bound, the lists filled from the device object and the status manager.
  void Create(HWND parent) override;
  void Destroy() override;
  void InitializeListaner() override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  STDMETHODIMP OnTimer(UINT id) override;
  // The device object's observer (engine threads): the changes and levels are posted to the window.
  HRESULT OnDevicesChanged() override;
  HRESULT OnMicLevel(int level) override;
  HRESULT OnRenderLevel(int level) override;
  int PeakMicLevel() const { return m_nPeakMicLevel.load(); }
  // Shows the dialog modally for the owner (the anchor window of a live room); contexts 0, 1, 2, 4 and 5 open the
  // camera page.
  void AttachLivePreview(HWND owner, int liveMode, int context);
  // A click on one of the dialog's elements, by name.
  void OnButtonClick(const CStringW& name);
  // Posted messages of the dialog (1828: the microphone test's result; 10091: wParam a new CStringW, the picked
  // cover file).
  void HandleUserMsg(UINT msg, WPARAM wParam);
  // The file-open dialog of the cover (called on the worker thread): the chosen path, empty when cancelled. The
  // default is the picture file dialog (CNVFileDialog) owned by the dialog's window.
  using FileChooser = std::function<CStringW()>;
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

  // (text, caption, type) -> the box's answer (1 OK, 2 cancel or close).
  using MessageBoxFn = std::function<unsigned(const wchar_t*, const wchar_t*, unsigned)>;
  void SetMessageBox(MessageBoxFn box) { m_messageBox = std::move(box); }
  // The device object the pages use (the engine's made by CreateCantixDevice when none is given).
  void SetDevice(ICantixDevice* device) { m_pDevice = device; }
  void SetStatusMgr(IStatusMgrHost* mgr) { m_pStatusMgrHost = mgr; }

  // Pages.
  // "BtnAudioSettings", "BtnVideoSettings" or "BtnLiveSettings": the page and, with a window, its frame and the
  // tabs' looks.
  void SelectTab(const CStringW& button);
  Page CurrentPage() const { return m_page; }
  // Fills the three lists from the device object (the camera list starts with "禁用").
  void FillDeviceLists();
  const CantixDeviceList& Microphones() const { return m_mics; }
  const CantixDeviceList& Speakers() const { return m_speakers; }
  const CantixDeviceList& Cameras() const { return m_cameras; }

  // Selection callbacks of the lists and sliders (positions 0..200).
  void OnMicrophoneChosen(int index);
  // Message 1828: the microphone test's result for the chosen microphone.
  void OnMicTestResult(bool ok);
  void OnReverbChosen(int index);
  void OnMicVolumeMoved(int position);
  void OnSpeakerChosen(int index);
  void OnSpeakerVolumeMoved(int position);
  // Combo index: 0 "禁用", k the camera k - 1.
  void OnCameraChosen(int comboIndex);
  void OnEarBackClick();

  // The live page.
  void SetTheme(const CStringW& theme) { m_strThemeEdit = theme; }
  const CStringW& Theme() const { return m_strTheme; }
  const CStringW& ShortTheme() const { return m_strShortTheme; }
  void SaveLiveSettings();
  void OnTakePhoto();
  // The cover choice of the worker thread for a picked file: -1 when refused.
  int PickCoverImage(const CStringW& path);
  // Message 10091: a picture was picked.
  void OnCoverPicked();
  const CStringW& CoverPath() const { return m_strCoverPath; }

  // Text up to `max` characters, a "[em]...[/em]" code counting as one.
  static CStringW TruncateEmoticonText(const CStringW& text, int max);
  // The picture's kind from its first bytes, then decoded with the platform's picture library: BMP, JPEG and PNG
  // are taken; files over 10 MB are refused before they are read.
  static CoverCheck CheckCoverImage(const CStringW& path);

 private:
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnMicCombo(INVData* data);
  HRESULT OnReverbCombo(INVData* data);
  HRESULT OnSpeakerCombo(INVData* data);
  HRESULT OnCameraCombo(INVData* data);
  HRESULT OnMicSlider(INVData* data);
  HRESULT OnSpeakerSlider(INVData* data);
  void FillCombos();
  void ShowCover(const CStringW& path);
  IStatusMgrHost* StatusMgr();
  ICantixDevice* Device();
  unsigned Box(const wchar_t* text, const wchar_t* caption, unsigned type);

  MessageBoxFn m_messageBox;
  ICantixDevice* m_pDevice = nullptr;
  IStatusMgrHost* m_pStatusMgrHost = nullptr;
  Page m_page = kAudioPage;
  CantixDeviceList m_mics, m_speakers, m_cameras;
  int m_nChosenMic = -1;
  CStringW m_strThemeEdit, m_strTheme, m_strShortTheme;
  CStringW m_strCoverPath, m_strPickedPath;

  FileChooser m_chooseFile;
  CHBMessageListenerPtr<CHBGlobalSettingsDlg> m_listener;
  CComPtr<IHBFrame> m_pAudioFrame, m_pVideoFrame, m_pLiveFrame;
  CComPtr<IHBButton> m_tabs[3];  // live, video, audio
  CComPtr<IHBEdit> m_pThemeEdit;
  CComPtr<IHBImageStatic> m_pCoverImage;
  CPWHBComboBox2 m_ComboCapture, m_ComboFilter, m_ComboRender, m_ComboCamera;
  CPWHBSlider m_SliderCaptureVol, m_SliderCaptureDec, m_SliderRenderVol, m_SliderRenderDec;
  HWND m_hOwner = nullptr;
  int m_nLiveMode = 0;
  int m_nShowContext = 0;
  bool m_bPageLock = false;
  bool m_bObserving = false;
  std::atomic<HWND> m_hSelf{nullptr};  // for the engine threads' posts
  std::atomic<int> m_nPeakMicLevel{0};
};
