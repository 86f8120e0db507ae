#pragma once
// A Win32 critical section: recursive for its owning thread. Copying copies the raw section, so objects of this
// class are not copied.
#include <win/sync.h>

class CZLPCritSec {
 public:
  CZLPCritSec() { InitializeCriticalSection(&m_cs); }
  ~CZLPCritSec() { DeleteCriticalSection(&m_cs); }
  CZLPCritSec(const CZLPCritSec&) = delete;
  CZLPCritSec& operator=(const CZLPCritSec&) = delete;

  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }
  // Non-zero when the section was entered.
  BOOL TryLock() { return TryEnterCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};
