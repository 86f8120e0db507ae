/*
 * Lets a call pass after m_nInterval ms, or sooner as the m_nCount-th call since the last pass.
 */
#include <CantixCommon/CFrequenceControl.h>

#include <win/thread.h>

BOOL CFrequenceControl::IsFrequenceOK() {
  DWORD now = GetTickCount();
  ++m_nRefused;
  if (now - m_dwLastPass >= m_nInterval || m_nRefused >= m_nCount) {
    m_nRefused = 0;
    m_dwLastPass = now;
    m_nLastResult = 1;
    return TRUE;
  }
  m_nLastResult = 0;
  return FALSE;
}
