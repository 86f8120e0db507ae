/*
 * Passes once more than the interval has gone by: with 1000, a gap of 1000 ms fails.
 */
#include <CantixCommon/CIntervalControl.h>

#include <win/thread.h>

CIntervalControl::CIntervalControl(DWORD intervalMs) : m_dwInterval(intervalMs), m_dwLast(GetTickCount()) {}

BOOL CIntervalControl::IsItTime() {
  DWORD now = GetTickCount();
  if (now - m_dwLast > m_dwInterval) {
    m_dwLast = now;
    return TRUE;
  }
  return FALSE;
}
