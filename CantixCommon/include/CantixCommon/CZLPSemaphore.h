#pragma once
// A Win32 semaphore; the constructor takes (maximum, initial, name).
#include <CantixCommon/CZLPEvent.h>

class CZLPSemaphore {
 public:
  explicit CZLPSemaphore(LONG maximum = 0x7FFFFFFF, LONG initial = 0, LPCWSTR name = nullptr)
      : m_hSemaphore(CreateSemaphoreW(nullptr, initial, maximum, name)) {}
  ~CZLPSemaphore() {
    if (m_hSemaphore)
      CloseHandle(m_hSemaphore);
  }
  CZLPSemaphore(const CZLPSemaphore&) = delete;
  CZLPSemaphore& operator=(const CZLPSemaphore&) = delete;

  // False when the handle is null or the count would pass the maximum.
  bool Inc(long n) { return m_hSemaphore && ReleaseSemaphore(m_hSemaphore, static_cast<LONG>(n), nullptr); }
  DWORD Wait(DWORD ms) { return m_hSemaphore ? WaitForSingleObject(m_hSemaphore, ms) : 0; }
  DWORD Wait(CZLPEvent& stop, DWORD ms) {
    if (!m_hSemaphore)
      return 0;
    if (!stop.Get())
      return 1;
    HANDLE list[] = {m_hSemaphore, stop.Get()};
    return WaitForMultipleObjects(2, list, FALSE, ms);
  }
  HANDLE Get() const { return m_hSemaphore; }

 private:
  HANDLE m_hSemaphore;
};
