#pragma once
// Lets its owner act at most once per interval (injectable clock). One thread; copyable.
#include <win/types.h>

class CIntervalControl {
 public:
  explicit CIntervalControl(DWORD intervalMs);
  // TRUE, and now becomes the last time, when more than the interval has passed since the last time.
  BOOL IsItTime();

 private:
  DWORD m_dwInterval;
  DWORD m_dwLast;
};
