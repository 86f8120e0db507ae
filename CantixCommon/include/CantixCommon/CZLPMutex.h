/*
 * Owns one mutex handle from construction to destruction; Lock and Unlock do nothing when creation
 * failed.
 */
#pragma once
// A Win32 mutex, not owned at creation.
#include <win/sync.h>

class CZLPMutex {
 public:
  explicit CZLPMutex(LPCWSTR name = nullptr) : m_hMutex(CreateMutexW(nullptr, FALSE, name)) {}
  ~CZLPMutex() {
    if (m_hMutex)
      CloseHandle(m_hMutex);
  }
  CZLPMutex(const CZLPMutex&) = delete;
  CZLPMutex& operator=(const CZLPMutex&) = delete;

  void Lock() {
    if (m_hMutex)
      WaitForSingleObject(m_hMutex, INFINITE);
  }
  // Call once per Lock, on the same thread: a Win32 mutex is thread-owned and counts repeated
  // locks.
  void Unlock() {
    if (m_hMutex)
      ReleaseMutex(m_hMutex);
  }
  HANDLE Get() const { return m_hMutex; }

 private:
  HANDLE m_hMutex;
};
