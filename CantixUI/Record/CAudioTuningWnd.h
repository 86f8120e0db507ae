#pragma once
// The tuning panel: microphone and accompaniment volume sliders (0..200 for 0.0..2.0), the key shift
// ("BtnTuneUp" / "BtnTuneDown", -12..+12 semitones shown in "StaticTune") and the ear-back switch. Each change is
// applied at once to the audio path in use (the capture graph, or without one the live room's real-time SDK)
// and stored in the status manager. The status manager and the capture object are borrowed. UI thread only.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>

class ICantixAVCapture;
class IStatusMgrHost;

// The live room's audio path, reached when the panel has no capture object (the live-room code provides it).
class ILiveAudioPath {
 public:
  virtual void SetVolume(int type, float value) = 0;  // types 6 (microphone), 3 and 1 (accompaniment)
  virtual void SetAccompanyPitch(int semitones) = 0;
  virtual void EnableEarBack(bool on) = 0;

 protected:
  ~ILiveAudioPath() = default;
};

class CAudioTuningWnd : public CPWHBWindow {
 public:
  CAudioTuningWnd();
  ~CAudioTuningWnd() override;

  // Does nothing when the window exists; builds "TuningWnd" under the parent, keeps `capture` (null in the live
  // room) and brings the controls in line with the stored values.
  void Create(HWND parent, ICantixAVCapture* capture);
  void Destroy() override;
  void InitializeListaner() override;
  // Sliders, key-shift text and ear-back check from the stored values (the owner calls it on every show).
  void Refresh();
  void SetTuneText(int shift);

  // The live room's path (the record-song dialog leaves it null).
  void SetLiveAudioPath(ILiveAudioPath* path) { m_pLivePath = path; }

 protected:
  using CPWHBWindow::Create;
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnCaptureSliderChange(INVData* data);
  HRESULT OnMusicSliderChange(INVData* data);
  void OnCaptureVolumeChanged(int pos);
  void OnMusicVolumeChanged(int pos);
  void OnKeyShift(bool up);
  void OnEarBackClicked();

  CHBMessageListenerPtr<CAudioTuningWnd> m_listener;
  CPWHBSlider m_sliderCaptureVolume;
  CPWHBSlider m_sliderMusicVolume;
  CPWHBStatic m_staticTune;
  CComPtr<IHBCheckButton> m_BtnEnableEarBack;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  ICantixAVCapture* m_pCapture = nullptr;
  ILiveAudioPath* m_pLivePath = nullptr;
};
