/*
 * Starts one system thread that runs the object's Run, waits for it and lets go of its handle. The
 * thread gets the bare object pointer, so the object must outlive it.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/SimpleThread.h>

#include <win/thread.h>

CNVThread::~CNVThread() {
  if (m_hThread && m_hThread != INVALID_HANDLE_VALUE)
    CloseHandle(m_hThread);
}

int CNVThread::StartThread() {
  // A handle that is not null counts as started, so a second start gives 0 until StopThread has
  // set it back to null.
  if (m_hThread)
    return 0;
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, &CNVThread::start_address, this, 0, &id);
  if (h) {
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_nThreadId = id;
    SetThreadPriority(m_hThread, THREAD_PRIORITY_BELOW_NORMAL);
  } else {
    melodex::WriteLog(1, L"CNVThread::StartThread() error code is:%u", GetLastError());
  }
  return m_hThread ? 1 : 0;
}

unsigned __stdcall CNVThread::start_address(void* self) {
  return self ? static_cast<CNVThread*>(self)->Run() : 0;
}

int CNVThread::WaitThread(unsigned long ms) {
  if (!m_hThread || m_hThread == INVALID_HANDLE_VALUE)
    return 0;
  // Gives 0 on a timeout as well as without a thread; a wait of 0 ms only asks.
  return WaitForSingleObject(m_hThread, ms) == WAIT_OBJECT_0 ? 1 : 0;
}

int CNVThread::StopThread(unsigned long ms) {
  int ended = WaitThread(ms);
  // A thread that did not end is given up, not killed: it runs out on its own.
  if (!ended)
    m_nThreadId = 0;
  if (m_hThread && m_hThread != INVALID_HANDLE_VALUE)
    CloseHandle(m_hThread);
  m_hThread = nullptr;
  return ended;
}
