#pragma once
// One Windows critical section: recursive on one thread.
#include <ZLNetwork/noncopyable.h>

#include <win/sync.h>

namespace fund::lock {

class critical_section : public noncopyable {
 public:
  critical_section() { InitializeCriticalSection(&m_cs); }
  ~critical_section() override { DeleteCriticalSection(&m_cs); }
  void lock() { EnterCriticalSection(&m_cs); }
  void unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

}  // namespace fund::lock
