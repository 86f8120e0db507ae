#pragma once
// Prepares the preview of a finished take on a worker thread: writes the take's accompaniment WAV afresh from the
// song's decoded (scrambled) accompaniment PCM, as many bytes as the take's voice PCM holds, then posts 1826
// (wParam the decode result) to the notify window. The strings are set before the thread starts and not changed
// while it runs. Owned by the record-song dialog; the destructor waits for a running thread.
#include <CantixAVCapture/CBaseThread.h>
#include <win/cstring.h>
#include <win/window.h>

// Posted to the notify window when the preview's accompaniment is ready: wParam the DecodePCMFile result.
inline constexpr UINT WM_PREVIEW_PREPARED = 1826;

class CPreparePreviewThread : public CBaseThread {
 public:
  CPreparePreviewThread() = default;
  ~CPreparePreviewThread() override;

  // 1 when the thread was started; 0 for a null window, a missing source or a destination held open elsewhere.
  BOOL Start(HWND notifyWnd, const CString& source, const CString& destination, int bytes);
  void svc() override;

 private:
  using CBaseThread::Start;
  HWND m_hNotifyWnd = nullptr;
  CString m_strSource;
  CString m_strDestination;
  int m_nBytes = 0;
};
