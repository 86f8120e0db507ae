#include <CantixAVCapture/CBaseThread.h>

#include <CantixCommon/Log.h>
#include <win/com.h>
#include <win/sync.h>
#include <win/thread.h>

CBaseThread::CBaseThread() {
  m_hStopEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_hFinishedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CBaseThread::~CBaseThread() {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_nState == kRunning || m_nState == kPaused)
      SetEvent(m_hStopEvent);
    thread = m_hThread;
    m_hThread = nullptr;
  }
  if (thread) {
    WaitLogged(thread, L"thread");
    CloseHandle(thread);
  }
  if (m_hStopEvent)
    CloseHandle(m_hStopEvent);
  if (m_hFinishedEvent)
    CloseHandle(m_hFinishedEvent);
}

BOOL CBaseThread::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_nState == kRunning || m_nState == kPaused || !m_hStopEvent || !m_hFinishedEvent)
    return FALSE;
  if (m_hThread) {
    // The last run has set state 3 and is leaving its thread procedure: reap it.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  ResetEvent(m_hStopEvent);
  ResetEvent(m_hFinishedEvent);
  const int previous = m_nState;
  m_nPauseCount = 0;
  // Before the thread exists: the thread sets state 3 under the same lock, so it always comes after this.
  m_nState = kRunning;
  unsigned id = 0;
  m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CBaseThread::ThreadProc, this, 0, &id));
  if (!m_hThread) {
    m_nState = previous;
    SetEvent(m_hStopEvent);
    SetEvent(m_hFinishedEvent);
    melodex::WriteLog(melodex::kLogError, L"CBaseThread::Start(), no thread could be made");
    return FALSE;
  }
  return TRUE;
}

void CBaseThread::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_nState != kRunning && m_nState != kPaused)
    return;
  SetEvent(m_hStopEvent);
  m_nPauseCount = 0;
  m_nState = kRunning;
}

void CBaseThread::StopAndWait() {
  Stop();
  WaitLogged(m_hFinishedEvent, L"finished event");
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A Start from another thread meanwhile owns the handle it made; leave that run alone.
    if (m_nState != kRunning && m_nState != kPaused) {
      thread = m_hThread;
      m_hThread = nullptr;
    }
  }
  if (thread) {
    WaitLogged(thread, L"thread");
    CloseHandle(thread);
  }
}

BOOL CBaseThread::Pause() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_nState != kRunning && m_nState != kPaused)
    return FALSE;
  ++m_nPauseCount;
  m_nState = kPaused;
  return TRUE;
}

BOOL CBaseThread::Resume() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_nState != kRunning && m_nState != kPaused)
    return FALSE;
  if (m_nPauseCount > 0 && --m_nPauseCount == 0)
    m_nState = kRunning;
  return TRUE;
}

int CBaseThread::GetState() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nState;
}

unsigned __stdcall CBaseThread::ThreadProc(void* self) {
  auto* thread = static_cast<CBaseThread*>(self);
  const HRESULT com = CoInitialize(nullptr);
  thread->svc();
  if (SUCCEEDED(com))
    CoUninitialize();
  std::lock_guard<std::mutex> hold(thread->m_lock);
  thread->m_nState = kFinished;
  thread->m_nPauseCount = 0;
  SetEvent(thread->m_hFinishedEvent);
  return 0;
}

void CBaseThread::WaitLogged(HANDLE handle, const wchar_t* what) {
  if (!handle)
    return;
  if (WaitForSingleObject(handle, 5000) != WAIT_TIMEOUT)
    return;
  melodex::WriteLog(melodex::kLogError, L"CBaseThread: waiting for the %s for more than 5 s", what);
  WaitForSingleObject(handle, INFINITE);
}
