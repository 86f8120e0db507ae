#pragma once
// A rate limiter: lets a call pass when `interval` ms (injectable clock) went by since the last pass, or on the
// `count`-th call after it. One owner; no lock.
#include <win/types.h>

class CFrequenceControl {
 public:
  CFrequenceControl(unsigned interval, int count) : m_nCount(count), m_nInterval(interval) {}
  BOOL IsFrequenceOK();

 private:
  DWORD m_dwLastPass = 0;
  int m_nRefused = 0;
  int m_nCount;
  unsigned m_nInterval;
  int m_nLastResult = 0;
};
