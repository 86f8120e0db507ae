/*
 * Keeps a set of window handles and posts messages to them. One critical section guards the list,
 * so registering, posting and copying can happen on different threads.
 */
#include <protocol/CProtocolSupportNotify.h>

#include <algorithm>

namespace ProtocolBase {

CProtocolSupportNotify::CProtocolSupportNotify() {
  // The platform's sections cannot fail to initialise, so there is nothing to throw.
  InitializeCriticalSectionAndSpinCount(&m_lock, 0);
}

CProtocolSupportNotify::~CProtocolSupportNotify() {
  EnterCriticalSection(&m_lock);
  m_windows.clear();
  LeaveCriticalSection(&m_lock);
  DeleteCriticalSection(&m_lock);
}

void CProtocolSupportNotify::RegNotifyWnd(HWND hWnd) {
  if (!hWnd)
    return;
  EnterCriticalSection(&m_lock);
  // A handle registered twice is stored once, so one notification reaches a window once.
  if (std::find(m_windows.begin(), m_windows.end(), hWnd) == m_windows.end())
    m_windows.push_back(hWnd);
  LeaveCriticalSection(&m_lock);
}

void CProtocolSupportNotify::UnRegNotifyWnd(HWND hWnd) {
  EnterCriticalSection(&m_lock);
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), hWnd), m_windows.end());
  LeaveCriticalSection(&m_lock);
}

void CProtocolSupportNotify::PostNotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  EnterCriticalSection(&m_lock);
  // PostMessageW queues the message without waiting for the receiver, so no window procedure
  // delays the release of the lock.
  for (HWND hWnd : m_windows)
    PostMessageW(hWnd, msg, wParam, lParam);
  LeaveCriticalSection(&m_lock);
}

std::vector<HWND> CProtocolSupportNotify::NotifyWindows() {
  EnterCriticalSection(&m_lock);
  // The caller gets a copy and can walk it without the lock.
  std::vector<HWND> windows = m_windows;
  LeaveCriticalSection(&m_lock);
  return windows;
}

}  // namespace ProtocolBase
