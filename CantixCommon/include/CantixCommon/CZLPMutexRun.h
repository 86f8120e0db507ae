#pragma once
// Single-instance test through a named mutex: the first holder of the name owns the mutex; HasRun() tells a later
// one that another holder runs. The mutex belongs to the thread that called SetRunName.
#include <win/sync.h>

class CZLPMutexRun {
 public:
  CZLPMutexRun() = default;
  ~CZLPMutexRun() { Release(); }
  CZLPMutexRun(const CZLPMutexRun&) = delete;
  CZLPMutexRun& operator=(const CZLPMutexRun&) = delete;

  // False, doing nothing, for a null name or when a mutex is already held.
  bool SetRunName(const wchar_t* name);
  // True when no mutex is held: another holder of the name owns it (or creation failed).
  bool HasRun() const { return m_hMutex == nullptr; }

 private:
  void Release();
  HANDLE m_hMutex = nullptr;
};
