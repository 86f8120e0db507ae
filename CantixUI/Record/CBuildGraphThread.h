#pragma once
// Builds the record dialog's capture graph off the UI thread and posts WM_BUILDGRAPH_COMPLETE with the HRESULT.
// A camera held by another program gets one more try without camera: success then still reports 0x800705AA,
// which tells the dialog the graph exists without camera.
#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixAVCapture.h>
#include <win/cstring.h>
#include <win/window.h>

#define WM_BUILDGRAPH_COMPLETE 1825
// The engine's answer for a camera in use.
#define HRESULT_CAMERA_BUSY HRESULT(0x800705AA)

class CBuildGraphThread : public CBaseThread {
 public:
  CBuildGraphThread() = default;
  ~CBuildGraphThread() override;
  void svc() override;
  // 0 and nothing done without a window or a graph; else the thread start's result.
  int Start(ICantixAVCapture* capture, HWND notifyWnd, const wchar_t* cameraId, const wchar_t* micId,
            const wchar_t* speakerId, int bufferMs);

 private:
  using CBaseThread::Start;

  HWND m_hNotifyWnd = nullptr;
  ICantixAVCapture* m_pAVCapture = nullptr;
  CStringW m_strVideoDevice;
  CStringW m_strAudioCaptureDevice;
  CStringW m_strAudioRenderDevice;
  int m_nBufferMs = 10;
};
