#pragma once
// The client's global settings: the microphone and loudspeaker page, the camera page and the live-room page
// (theme and cover picture). The values chosen go into the status manager and to the device object at once.
// One object per process (GetInstance). The snapshot window and the picture editor of the cover belong to the
// avatar editor, which is not built yet: the snapshot button and a picked picture answer with the failure path.
// What the dialog shows (message boxes) goes through a replaceable function. UI thread, except PickCoverImage.
#include <CantixAVCapture/ICantixDevice.h>
#include <win/cstring.h>

#include <functional>
#include <vector>

class IStatusMgrHost;

class CHBGlobalSettingsDlg {
 public:
  enum Page { kAudioPage = 1, kVideoPage = 2, kLivePage = 3 };
  enum CoverCheck { kCoverOk, kCoverTooLarge, kCoverUnsupported, kCoverUnreadable };
  static constexpr unsigned long long kMaxCoverBytes = 0xA00000;  // 10 MB
  static constexpr int kMaxThemeLength = 20;
  static constexpr int kFirstReverb = 10;
  static const wchar_t* const kReverbNames[8];

  static CHBGlobalSettingsDlg* GetInstance();
  CHBGlobalSettingsDlg();

  // (text, caption, type) -> the box's answer (1 OK, 2 cancel or close).
  using MessageBoxFn = std::function<unsigned(const wchar_t*, const wchar_t*, unsigned)>;
  void SetMessageBox(MessageBoxFn box) { m_messageBox = std::move(box); }
  // The device object the pages use (the engine's made by CreateCantixDevice when none is given).
  void SetDevice(ICantixDevice* device) { m_pDevice = device; }
  void SetStatusMgr(IStatusMgrHost* mgr) { m_pStatusMgrHost = mgr; }

  // Pages.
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
};
