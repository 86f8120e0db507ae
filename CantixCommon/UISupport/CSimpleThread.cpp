/*
 * Runs Run() on a thread of its own and ends it by agreement. RequestStop raises a flag and an
 * event for the worker to notice; Stop only waits, up to three seconds, and then gives up the
 * handle. Call RequestStop first, or Stop just waits for Run to finish by itself.
 */
#include <CantixCommon/CSimpleThread.h>

#include <CantixCommon/Log.h>
#include <win/sync.h>
#include <win/thread.h>

#include "util/GuardLog.h"

namespace melodex {

CSimpleThread::CSimpleThread() {
  // Auto-reset: one wait consumes the signal, while m_bStop keeps the stop state.
  m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_hStopEvent == nullptr)
    WriteLog(kLogCritical, L"CSimpleThread: no stop event, error %u", GetLastError());
}

CSimpleThread::~CSimpleThread() {
  RequestStop();
  Stop();
  if (m_hStopEvent != nullptr)
    CloseHandle(m_hStopEvent);
}

void CSimpleThread::RequestStop() {
  m_bStop.store(TRUE);  // set before the event, so a woken worker sees it
  if (m_hStopEvent != nullptr)
    SetEvent(m_hStopEvent);
}

unsigned __stdcall CSimpleThread::ThreadProc(void* p) {
  auto* self = static_cast<CSimpleThread*>(p);
  self->Run();
  self->m_bStop.store(TRUE);
  SetEvent(self->m_hStopEvent);
  return 0;
}

bool CSimpleThread::Start() {
  if (IsRunning()) {
    VOCORA_GUARD_FAILED(L"!IsRunning()");
    return false;
  }
  if (m_hStopEvent == nullptr)
    return false;
  // Cleared before the thread exists, or the new worker could see the stop request of the previous
  // run.
  m_bStop.store(FALSE);
  unsigned id = 0;
  m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, 0, &id));
  m_dwThreadId = id;
  return m_hThread != nullptr;
}

bool CSimpleThread::Stop() {
  if (m_hThread == nullptr)
    return true;
  bool ended = WaitForSingleObject(m_hThread, 3000) == WAIT_OBJECT_0;
  if (!ended)
    WriteLog(kLogCritical, L"CSimpleThread: thread %u did not end within 3000 ms and is left running", m_dwThreadId);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  m_dwThreadId = 0;
  return ended;
}

}  // namespace melodex
