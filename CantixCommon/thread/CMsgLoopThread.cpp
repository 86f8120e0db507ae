/*
 * Runs a Windows message loop as the body of a thread and ends it from outside.
 */
#include <CantixCommon/SimpleThread.h>

#include <win/thread.h>
#include <win/window.h>

unsigned CMsgLoopThread::Run() {
  return static_cast<unsigned>(MessageLoop());
}

int CMsgLoopThread::MessageLoop() {
  MSG msg;
  // GetMessageW gives -1 on failure: end the loop then too rather than spin.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    Sleep(10);
  }
  return 0;
}

int CMsgLoopThread::StopThread(unsigned long ms) {
  // The loop sleeps in GetMessageW and does not look at m_bStop; WM_QUIT makes the call return 0,
  // so it must be posted before the wait.
  PostThreadMessageW(m_nThreadId, WM_QUIT, 0, 0);
  m_bStop = 1;
  int ended = WaitThread(ms);
  m_nThreadId = 0;
  if (m_hThread && m_hThread != INVALID_HANDLE_VALUE)
    CloseHandle(m_hThread);
  m_hThread = INVALID_HANDLE_VALUE;
  return ended;
}
