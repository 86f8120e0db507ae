#pragma once
// The camera service behind ILiveAideCameraService (see its header for the promises). One object per
// CoCreateInstance; it owns its capture thread (commands in call order) and the camera it opened.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <LiveAideCamera/ILiveAideCameraService.h>

#include "Beauty.h"
#include "device/CCameraSource.h"

struct SwsContext;

namespace liveaide {

class CameraService final : public ILiveAideCameraService, private ICameraSink {
 public:
  CameraService();
  ~CameraService();
  // Services alive in the process.
  static long Live();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetCameraInfoList(const char* sourceId, LiveAideCameraInfoCallback callback, void* context) override;
  STDMETHODIMP GetCameraResolutionList(const char* sourceId, LiveAideResolutionCallback callback,
                                       void* context) override;
  STDMETHODIMP SetCameraResolution(const char* sourceId, const char* resolution) override;
  STDMETHODIMP OpenCamera(const char* sourceId, const char* cameraDeviceId) override;
  STDMETHODIMP CloseCamera(const char* sourceId) override;
  STDMETHODIMP RegCameraEventHandler(HWND handler) override;
  STDMETHODIMP SetBeautyParam(const char* sourceId, int paramId, float level) override;
  STDMETHODIMP RegPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver, int kind) override;
  STDMETHODIMP UnregPreviewVideoReceiver(ILivePreviewVideoReceiver* receiver) override;
  STDMETHODIMP RegOutputVideoReceiver(ILiveOutputVideoReceiver* receiver, int kind) override;
  STDMETHODIMP UnregOutputVideoReceiver(ILiveOutputVideoReceiver* receiver) override;
  STDMETHODIMP SetModeVertical() override;
  STDMETHODIMP_(int) SetModeHorizon() override;
  STDMETHODIMP SetRatioClass(int ratioClass) override;
  STDMETHODIMP StartAfterOpen() override;
  STDMETHODIMP GetBeautyParam(const char* sourceId, int paramId, float* level) override;
  STDMETHODIMP GetCameraState(const char* sourceId, int* state, HRESULT* lastOpen) override;
  STDMETHODIMP_(int) GetRatioClass() override;

 private:
  void OnCameraFrame(const AVFrame* frame) override;
  void Post(std::function<void()> job);
  void Run();
  void SetState(int state, HRESULT hr);
  void CloseNow();

  std::atomic<ULONG> m_refs{1};

  // The capture thread and its queue.
  std::mutex m_queueLock;
  std::condition_variable m_queueWake;
  std::deque<std::function<void()>> m_queue;
  bool m_stopping = false;
  std::thread m_thread;

  // Camera thread's own (only the capture thread opens, starts and stops the camera).
  std::unique_ptr<CCameraSource> m_camera;

  // Guards everything below; held while receivers are called.
  std::mutex m_lock;
  std::string m_source;     // the source the camera is open (or opening) on
  std::string m_device;     // its camera id (936)
  int m_state = kLiveAideCameraClosed;
  HRESULT m_lastOpen = S_OK;
  HWND m_handler = nullptr;
  int m_width = 0, m_height = 0;  // the chosen size; 0: the camera's own
  bool m_portrait = false;
  int m_ratioClass = 4;
  std::map<std::string, std::map<int, float>> m_beauty;
  std::vector<ILivePreviewVideoReceiver*> m_previews;
  std::vector<ILiveOutputVideoReceiver*> m_outputs;

  std::mutex m_listLock;  // the list calls, one at a time
  std::vector<std::string> m_cameraTexts;  // live until the next list call
  std::vector<std::string> m_sizeTexts;

  // Frame thread's own.
  SwsContext* m_scale = nullptr;
  SwsContext* m_toBgr = nullptr;
  std::vector<uint8_t> m_full, m_out, m_bgr;
  BeautyFilter m_filter;
};

// The sizes a camera offers ("WxH"), largest first; empty for a held or unknown camera.
std::vector<std::string> CameraSizes(const std::wstring& id);

}  // namespace liveaide
