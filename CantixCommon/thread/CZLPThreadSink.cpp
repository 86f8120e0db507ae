/*
 * Forwards thread control and event waits to a pooled thread, adding two checks of its own. A null
 * thread pointer makes calls fail harmlessly, and once m_bTerminate is set the waits are skipped
 * and the thread's exit event is reported at once, so a sink loop that tests for that event ends.
 */
#include <CantixCommon/CZLPThreadSink.h>

namespace {
// Tells a null thread pointer apart from any event handle a wait can return.
HANDLE const kNoThread = reinterpret_cast<HANDLE>(-1);
}

void CZLPThreadSink::StopThread(CZLPThreadPtr& thread, unsigned long ms) {
  if (!thread.IsValid())
    return;
  OnlyStopThread(thread.Get(), ms);
  thread.Release();
}

bool CZLPThreadSink::BeginThread(CZLPThreadPtr thread) {
  if (!thread.IsValid())
    return false;
  // Must be cleared before the start, or a flag left from an earlier stop would end the new run at
  // its first query.
  m_bTerminate = false;
  thread->StartThread();
  return true;
}

void CZLPThreadSink::OnlyStopThread(CZLPThread* thread, unsigned long ms) {
  if (thread)
    thread->WaitWhileBusy(ms);
}

bool CZLPThreadSink::QueryExitEvent(CZLPThreadPtr thread, unsigned long ms) {
  return thread.IsValid() && (m_bTerminate || thread->QueryExitEvent(ms));
}

HANDLE CZLPThreadSink::QueryEvent(CZLPThreadPtr thread, HANDLE h, bool reset) {
  if (!thread.IsValid())
    return kNoThread;
  return m_bTerminate ? thread->GetExitEvent() : thread->QueryEvent(h, reset);
}

HANDLE CZLPThreadSink::QueryEvent2(CZLPThreadPtr thread, HANDLE h1, HANDLE h2, bool reset) {
  if (!thread.IsValid())
    return kNoThread;
  return m_bTerminate ? thread->GetExitEvent() : thread->QueryEvent2(h1, h2, reset);
}

HANDLE CZLPThreadSink::QueryEventByTime(CZLPThreadPtr thread, HANDLE h, unsigned long ms, bool reset) {
  if (!thread.IsValid())
    return kNoThread;
  return m_bTerminate ? thread->GetExitEvent() : thread->QueryEventByTime(h, ms, reset);
}

HANDLE CZLPThreadSink::QueryEvent2ByTime(CZLPThreadPtr thread, HANDLE h1, HANDLE h2, unsigned long ms, bool reset) {
  if (!thread.IsValid())
    return kNoThread;
  return m_bTerminate ? thread->GetExitEvent() : thread->QueryEvent2ByTime(h1, h2, ms, reset);
}

bool CZLPThreadSink::IsThreadRunning(CZLPThreadPtr thread) {
  // A pooled thread that is alive but idle counts as not running.
  return thread.IsValid() && thread->IsThreadRunning() && !thread->IsIdle();
}

bool CZLPThreadSink::SetPriority(CZLPThreadPtr thread, int priority) {
  return thread.IsValid() && thread->SetPriority(priority);
}
