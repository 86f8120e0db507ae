#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/Log.h>

#include <cstdlib>
#include <mutex>

#include <win/window.h>

CZLPSharePtr<BoostAsyncThread, 0, 0> BoostAsyncThread::s_pCommon;
CZLPSharePtr<BoostAsyncThread, 0, 0> BoostAsyncThread::s_pLog;

namespace {
// Guards the making of the two singletons; never destroyed, as the workers may be reached during exit.
std::mutex& SingletonLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// A reference to each singleton that is never given back: threads still running during process exit (a late
// log line) may reach a worker after its holder is destroyed. The workers are stopped at exit instead, at the
// point where their holders' destruction would have stopped them.
CZLPSharePtr<BoostAsyncThread, 0, 0>* g_kept[2];

void StopKept(int which) {
  if (CZLPSharePtr<BoostAsyncThread, 0, 0>* kept = g_kept[which])
    (*kept)->Stop(3000);
}

BoostAsyncThread* MakeOnce(CZLPSharePtr<BoostAsyncThread, 0, 0>& holder, int which) {
  BoostAsyncThread* made;
  {
    std::lock_guard<std::mutex> hold(SingletonLock());
    if (holder.IsValid())
      return holder.Get();
    holder = new BoostAsyncThread(which == 1);
    made = holder.Get();
    g_kept[which] = new CZLPSharePtr<BoostAsyncThread, 0, 0>(holder);
    std::atexit(which == 0 ? +[] { StopKept(0); } : +[] { StopKept(1); });
  }
  // Started outside the lock: taking a pooled thread logs, and the first line makes the logger, which takes the
  // log worker; under the lock that would wait for itself. Jobs posted before the start wait in the queue.
  made->Start();
  return made;
}
}  // namespace

BoostAsyncThread::Record::~Record() {
  if (event)
    CloseHandle(event);
}

BoostAsyncThread::BoostAsyncThread() : BoostAsyncThread(false) {}

BoostAsyncThread::BoostAsyncThread(bool logWorker)
    : m_bLogWorker(logWorker), m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

BoostAsyncThread::~BoostAsyncThread() {
  Stop(3000);
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  for (Record* r : m_jobs)
    delete r;
  m_jobs.clear();
  FreeFinished();
  m_thread.Release();
  if (m_hWake)
    CloseHandle(m_hWake);
}

BoostAsyncThread* BoostAsyncThread::GetInstance() {
  return MakeOnce(s_pCommon, 0);
}

BoostAsyncThread* BoostAsyncThread::GetInstanceLog() {
  return MakeOnce(s_pLog, 1);
}

void BoostAsyncThread::StopCommonBoostThread(unsigned long ms) {
  BoostAsyncThread* worker;
  {
    std::lock_guard<std::mutex> hold(SingletonLock());
    worker = s_pCommon.Get();
  }
  if (worker)
    worker->Stop(ms);
}

void BoostAsyncThread::StopLogThread(unsigned long ms) {
  BoostAsyncThread* worker;
  {
    std::lock_guard<std::mutex> hold(SingletonLock());
    worker = s_pLog.Get();
  }
  if (worker)
    worker->Stop(ms);
}

void BoostAsyncThread::Start() {
  CZLPThreadPtr thread;
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    if (m_bStarted)
      return;
    m_bStarted = true;
    if (m_thread.IsValid() && m_thread->IsThreadRunning())
      return;
    thread = m_thread;
  }
  if (thread.IsValid()) {
    CZLPThreadPtr own = thread;
    StopThread(own, 3000);
  }
  thread = CZLPThreadPool::Instance().GetZlpThread(this, 0);
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    m_thread = thread;
  }
  BeginThread(thread);
}

void BoostAsyncThread::FreeFinished() {
  for (Record* r : m_finished)
    delete r;
  m_finished.clear();
}

void BoostAsyncThread::Enqueue(Record* record) {
  bool wasEmpty;
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    wasEmpty = m_jobs.empty();
    m_jobs.push_back(record);
    FreeFinished();
  }
  // The worker sleeps only after it found the queue empty under the lock, so only the post that fills an empty
  // queue needs to wake it; waking it for every post costs more than the job itself for small jobs (log lines).
  if (wasEmpty)
    SetEvent(m_hWake);
}

void BoostAsyncThread::Post(boost::function<void()> job) {
  auto* record = new Record;
  record->job = std::move(job);
  Enqueue(record);
}

int BoostAsyncThread::PostTimeOut(boost::function<void()> job, int ms) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event)
    return 0;
  // The record owns one handle and this caller another, so a record freed early never pulls the event from
  // under the wait.
  HANDLE mine = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    CloseHandle(event);
    return 0;
  }
  auto* record = new Record;
  record->job = std::move(job);
  record->event = event;
  Enqueue(record);
  DWORD rc = WaitForSingleObject(mine, static_cast<DWORD>(ms));
  CloseHandle(mine);
  return rc == WAIT_OBJECT_0 ? 1 : 0;
}

bool BoostAsyncThread::HasQueuedJobs() {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  return !m_jobs.empty();
}

void BoostAsyncThread::Stop(unsigned long ms) {
  StopThread(m_thread, ms);
}

void BoostAsyncThread::StopThread(CZLPThreadPtr& thread, unsigned long ms) {
  CZLPThreadPtr given;
  CZLPThreadPtr own;
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    given = thread;
    own = m_thread;
  }
  if (given.IsValid())
    SetEvent(given->GetExitEvent());
  TermThread();
  SetEvent(m_hWake);
  CZLPThreadSink::StopThread(own, ms);
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  m_thread.Release();
}

unsigned BoostAsyncThread::ThreadPoolRun(int) {
  CZLPThreadPtr thread;
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    thread = m_thread;
  }
  for (;;) {
    if (m_bTerminate || !thread.IsValid() || thread->QueryExitEvent(0))
      return 0;
    Record* record = nullptr;
    {
      CZLPAutoLock<CZLPCritSec> hold(&m_lock);
      if (!m_jobs.empty()) {
        record = m_jobs.front();
        m_jobs.pop_front();
      }
    }
    if (!record) {
      // Sleeps until a post or a stop instead of looking every 10 ms; the order of jobs is the same.
      QueryEvent(thread, m_hWake, true);
      continue;
    }
    if (record->job) {
      try {
        record->job();
      } catch (...) {
        melodex::WriteLog(melodex::kLogError, L"BoostAsyncThread::ThreadPoolRun, a job threw");
      }
    }
    if (!record->event) {
      delete record;
    } else {
      SetEvent(record->event);
      CZLPAutoLock<CZLPCritSec> hold(&m_lock);
      m_finished.push_back(record);
    }
  }
}

void BoostAsyncThread::SetHWND(HWND hWnd) {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  m_hWnd = hWnd;
}

HWND BoostAsyncThread::GetHWND() {
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  return m_hWnd;
}

void BoostAsyncThread::PostWindowsMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (HWND hWnd = GetHWND())
    PostMessageW(hWnd, msg, wParam, lParam);
}

void BoostAsyncThread::SendWindowsMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (HWND hWnd = GetHWND())
    SendMessageW(hWnd, msg, wParam, lParam);
}
