/*
 * Raises the stop flag, then waits for the thread to end.
 */
#include <CantixCommon/SimpleThread.h>

int CThreadBase::StopThread(unsigned long ms) {
  m_bStop = 1;
  return WaitThread(ms);
}
