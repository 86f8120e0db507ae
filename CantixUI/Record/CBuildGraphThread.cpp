/*
 * Runs one capture-graph build for each start on a worker thread. Start copies the window, device
 * ids and buffer size into members, svc passes them to BuildCantixGraph and posts the result to
 * the window. The members have no lock: they are filled before the thread starts.
 */
#include "CBuildGraphThread.h"

#include <CantixCommon/Log.h>
#include <win/thread.h>

// svc reads members of this class, so the thread has to end here; by the time the base destructor
// runs, the strings are already destroyed.
CBuildGraphThread::~CBuildGraphThread() {
  const int state = GetState();
  if (state == kRunning || state == kPaused)
    StopAndWait();
}

int CBuildGraphThread::Start(ICantixAVCapture* capture, HWND notifyWnd, const wchar_t* cameraId,
                             const wchar_t* micId, const wchar_t* speakerId, int bufferMs) {
  if (!notifyWnd || !capture)
    return 0;
  m_pAVCapture = capture;
  m_hNotifyWnd = notifyWnd;
  // The ids are copied, so the caller's buffers need not outlive the call; a null id becomes an
  // empty string.
  m_strVideoDevice = cameraId ? cameraId : L"";
  m_strAudioCaptureDevice = micId ? micId : L"";
  m_strAudioRenderDevice = speakerId ? speakerId : L"";
  m_nBufferMs = bufferMs;
  return CBaseThread::Start();
}

void CBuildGraphThread::svc() {
  // The build opens the devices in real time: it runs above the UI's priority.
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) {
    melodex::WriteLog(melodex::kLogDebug, L"CBuildGraphThread thread set priority successful!");
  } else {
    melodex::WriteLog(melodex::kLogError, L"CBuildGraphThread thread set priority failed!");
  }
  HRESULT hr = E_FAIL;
  if (m_pAVCapture) {
    hr = m_pAVCapture->BuildCantixGraph(m_strVideoDevice.GetString(), m_strAudioCaptureDevice.GetString(),
                                        m_strAudioRenderDevice.GetString(), m_nBufferMs);
    if (hr == HRESULT_CAMERA_BUSY) {
      melodex::WriteLog(melodex::kLogInfo, L"Camera is Occupied by other App, try BuildGraph Without Camera");
      const HRESULT again = m_pAVCapture->BuildCantixGraph(L"", m_strAudioCaptureDevice.GetString(),
                                                           m_strAudioRenderDevice.GetString(), m_nBufferMs);
      if (FAILED(again))
        hr = again;
    }
  }
  PostMessageW(m_hNotifyWnd, WM_BUILDGRAPH_COMPLETE, WPARAM(hr), 0);
}
