/*
 * Carries each camera request from the caller's thread to svc through the member fields: a start
 * method waits, fills the fields and starts the thread.
 */
#include "CBuildVideoTestThread.h"

CBuildVideoTestThread::~CBuildVideoTestThread() {
  const int state = GetState();
  if (state == kRunning || state == kPaused)
    StopAndWait();
}

BOOL CBuildVideoTestThread::StartOpenDevice(ICantixDevice* device, HWND notifyWnd, const wchar_t* deviceName) {
  if (!notifyWnd || !device)
    return 0;
  // The wait comes before the writes because svc reads these fields without a lock.
  StopAndWait();
  m_hNotifyWnd = notifyWnd;
  m_pDevice = device;
  m_strDeviceName = deviceName ? deviceName : L"";
  m_iMode = 0;
  Start();
  return 1;
}

// Takes no window: the result goes to the one stored by StartOpenDevice.
BOOL CBuildVideoTestThread::StartCloseDevice(ICantixDevice* device) {
  if (!device)
    return 0;
  StopAndWait();
  m_pDevice = device;
  m_iMode = 1;
  Start();
  return 1;
}

void CBuildVideoTestThread::svc() {
  if (!m_pDevice)
    return;
  if (m_iMode == 0) {
    m_pDevice->StopVideoTest();
    const HRESULT hr = m_pDevice->StartVideoTest(m_strDeviceName.GetString());
    PostMessageW(m_hNotifyWnd, WM_VIDEOTEST_OPEN_RESULT, WPARAM(hr), 0);
  } else if (m_iMode == 1) {
    m_pDevice->StopVideoTest();
    PostMessageW(m_hNotifyWnd, WM_VIDEOTEST_CLOSE_RESULT, WPARAM(E_FAIL), 0);
  }
}
