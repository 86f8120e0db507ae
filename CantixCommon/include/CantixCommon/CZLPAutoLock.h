#pragma once
// Holds a lock for one scope. A null lock makes an object that does nothing.
#include <CantixCommon/CZLPCritSec.h>

template <class L = CZLPCritSec>
class CZLPAutoLock {
 public:
  explicit CZLPAutoLock(L* lock) : m_pLock(lock) {
    if (m_pLock)
      m_pLock->Lock();
  }
  ~CZLPAutoLock() {
    if (m_pLock)
      m_pLock->Unlock();
  }
  CZLPAutoLock(const CZLPAutoLock&) = delete;
  CZLPAutoLock& operator=(const CZLPAutoLock&) = delete;

 private:
  L* m_pLock;
};
