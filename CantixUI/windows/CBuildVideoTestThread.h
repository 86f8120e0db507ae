#pragma once
// Starts (mode 0) or stops (mode 1) a camera test of the engine's device object off the UI thread and posts the
// result: 1927 with the start's HRESULT, 1928 with E_FAIL after a stop. The caller keeps the device alive until
// the message arrives. A new request waits for the previous run to end.
#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixDevice.h>
#include <win/cstring.h>
#include <win/window.h>

#define WM_VIDEOTEST_OPEN_RESULT 1927
#define WM_VIDEOTEST_CLOSE_RESULT 1928

class CBuildVideoTestThread : public CBaseThread {
 public:
  CBuildVideoTestThread() = default;
  ~CBuildVideoTestThread() override;
  void svc() override;
  BOOL StartOpenDevice(ICantixDevice* device, HWND notifyWnd, const wchar_t* deviceName);
  BOOL StartCloseDevice(ICantixDevice* device);

 private:
  HWND m_hNotifyWnd = nullptr;
  ICantixDevice* m_pDevice = nullptr;
  CStringW m_strDeviceName;
  int m_iMode = 0;
};
