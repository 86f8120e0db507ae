#pragma once
// ICantixDevice: the lists of the device registry, and the device tests. The microphone test is a capture graph
// of its own (the microphone, and with ear-back the system's default loudspeaker, through the reverb and the
// microphone volume) that reports its level; the loudspeaker test plays a WAV file again and again and reports
// what it plays; the camera test shows a camera through the video delegate. The observer hears of every change of
// the lists (OnDevicesChanged, once per change) and of the levels, on engine threads. Calls come from the UI
// thread and the callers' test threads.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixDevice.h>

#include "device/AudioStream.h"
#include "device/CAudioDevices.h"
#include "device/CCameraSource.h"
#include "graph/AudioLevel.h"
#include "graph/CVideoFrames.h"
#include "graph/CWake.h"

class CCaptureGraph;

class CCantixDevice final : public ICantixDevice, private IDeviceListListener, private ICameraSink {
 public:
  CCantixDevice();
  ~CCantixDevice();

  HRESULT GetAudioCaptureDevices(CantixDeviceList* devices) override;
  HRESULT GetAudioRenderDevices(CantixDeviceList* devices) override;
  HRESULT GetVideoCaptureDevices(CantixDeviceList* devices) override;
  HRESULT StartMicTest(const wchar_t* micId) override;
  HRESULT StopMicTest() override;
  HRESULT StartRenderTest(const wchar_t* speakerId, const wchar_t* wavPath) override;
  HRESULT StopRenderTest() override;
  HRESULT StartVideoTest(const wchar_t* camera) override;
  HRESULT StopVideoTest() override;
  HRESULT SetVideoRenderDelegate(IVideoRenderDelegate* delegate) override;
  HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) override;
  HRESULT SetMicVolume(float volume) override;
  HRESULT SetRenderVolume(float volume) override;
  HRESULT SetObserver(ICantixDeviceObserverDelgate* observer) override;
  HRESULT RemoveObserver(ICantixDeviceObserverDelgate* observer) override;
  HRESULT SetReverbType(int type) override;
  HRESULT SetEarBack(int on) override;

 private:
  // The loudspeaker test: a WAV held in memory, played in a loop; the level is reported by its own thread.
  class CRenderTest : private IAudioSource, private CBaseThread {
   public:
    CRenderTest(CCantixDevice* owner, std::vector<int16_t> samples);
    ~CRenderTest() override;
    HRESULT Open(const std::wstring& speakerId);

   private:
    void OnRender(int16_t* samples, int frames) override;
    void svc() override;

    CCantixDevice* m_owner;
    std::vector<int16_t> m_samples;
    size_t m_at = 0;
    std::unique_ptr<IAudioStream> m_speaker;
    CLevelMeter m_meter;  // the callback's own
    std::atomic<int> m_level{-1};
    CWake m_wake;
    std::atomic<bool> m_stopping{false};
  };

  void OnDeviceListChanged() override;
  void OnCameraFrame(const AVFrame* frame) override;
  void ReportMicLevel(int level);
  void ReportRenderLevel(int level);
  HRESULT StartMicTestLocked();

  std::mutex m_ctl;
  std::wstring m_micId;
  std::unique_ptr<CCaptureGraph> m_micTest;
  std::unique_ptr<CRenderTest> m_renderTest;
  std::unique_ptr<CCameraSource> m_camera;
  std::atomic<float> m_micVolume{1.0f};
  std::atomic<float> m_renderVolume{1.0f};
  int m_reverb = 10;
  bool m_earBack = false;

  std::recursive_mutex m_delegates;
  ICantixDeviceObserverDelgate* m_observer = nullptr;
  IVideoRenderDelegate* m_videoDelegate = nullptr;
  bool m_videoNeedsInit = true;
  CVideoFrames m_frames;  // camera thread
};
