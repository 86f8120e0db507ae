#include <CXProtocol/CProtocolSupportNotify.h>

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
