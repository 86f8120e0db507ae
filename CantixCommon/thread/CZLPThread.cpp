/*
 * Keeps one system thread alive to run one sink after another. SetSink stores the sink in the
 * shared core, StartThread signals the work event, and CMThread_Run wakes, copies the sink,
 * confirms with the done event, runs it and marks the thread idle. The sink has to be set before
 * the work event, as the loop reads it right after waking. The core's lock guards the fields,
 * while the events carry the signals between threads.
 */
#include <CantixCommon/CZLPThread.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <CantixCommon/Log.h>
#include <stdint.h>

#include <win/clock.h>
#include <win/com.h>
#include <win/thread.h>

#include "thread/ZLPThreadCore.h"

namespace {
unsigned Addr(const void* p) {
  // Keeps the low 32 bits only, enough to tell sinks apart in the log but not to get a pointer
  // back.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}
}  // namespace

CZLPThread::CZLPThread() = default;

CZLPThread::~CZLPThread() {
  // Stop before the events go and while the body is still ours to call.
  CZLPThreadBase::StopThread(3000);
}

void CZLPThread::SetSink(CZLPThreadSink* sink, int n) {
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::SetSink pti is:%u, sink is:%u", n, Addr(sink));
  {
    std::lock_guard<std::mutex> hold(Core()->lock);
    // Cleared in the same locked step as the sink is set, so CanReuse turns false before the work
    // even starts and the thread is not handed out twice.
    Core()->idle = 0;
    Core()->sink = sink;
    Core()->number = n;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::SetSink pti is:%u", n);
}

bool CZLPThread::RunsLastingSink() {
  std::lock_guard<std::mutex> hold(Core()->lock);
  // The sink is asked under the core's lock, so its OutlivesPoolStop must not call back into a
  // method that takes this lock.
  return Core()->thread && !Core()->idle && Core()->sink && Core()->sink->OutlivesPoolStop();
}

int CZLPThread::IsIdle() {
  std::lock_guard<std::mutex> hold(Core()->lock);
  return Core()->thread ? Core()->idle : 0;
}

bool CZLPThread::CanReuse() {
  std::lock_guard<std::mutex> hold(Core()->lock);
  // The unsigned difference stays right when the tick count wraps: idle since 256 ms before the
  // wrap and asked 5000 ms after it gives 5256, so the thread may be reused.
  return Core()->thread && Core()->idle && static_cast<DWORD>(GetTickCount() - Core()->idleSince) >= 5000;
}

int CZLPThread::StartThread() {
  ZLPThreadCore& c = *Core();
  // Cleared before the work is signalled; the other way round it could wipe out the thread's
  // answer.
  ResetEvent(c.doneEvent);
  SetEvent(c.workEvent);
  HANDLE list[] = {c.doneEvent, c.exitEvent};
  WaitForMultipleObjects(2, list, FALSE, 5000);
  return 1;
}

void CZLPThread::StopThread(unsigned long ms) {
  ZLPThreadCore& c = *Core();
  CZLPThreadSink* sink = nullptr;
  DWORD id = 0;
  int number = 0;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.thread)
      return;
    id = c.threadId;
    number = c.number;
    // The sink is told only while it is running. An idle thread's last sink may already be
    // destroyed.
    if (!c.idle)
      sink = c.sink;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::StopThread m_nThreadID is:%u, m_pti is:%u", id, number);
  if (sink) {
    melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::StopThread SetEvent abort");
    SetEvent(c.exitEvent);
    CZLPThreadPtr none;
    // Called without the lock, which the thread needs to mark itself idle when the sink returns.
    sink->StopThread(none, ms);
  }
  CZLPThreadBase::StopThread(3000);
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::StopThread end");
}

DWORD CZLPThread::GetZLPThreadID() {
  return GetThreadID();
}

bool CZLPThread::WaitWhileBusy(unsigned long ms) {
  ZLPThreadCore& c = *Core();
  // INFINITE is 0xFFFFFFFF; simply added it would be a deadline about 49.7 days away, so it is
  // mapped to the largest time.
  uint64_t deadline = ms == INFINITE ? UINT64_MAX : win::NowMs() + ms;
  std::unique_lock<std::mutex> hold(c.lock);
  return win::WaitUntilMs(c.changed, hold, deadline, [&c] { return !c.thread || c.idle; });
}

unsigned CZLPThread::CMThread_Run() {
  // The core is ours for the whole run: after a given-up stop this object may be gone when the sink returns.
  std::shared_ptr<ZLPThreadCore> core = Core();
  HRESULT ole = OleInitialize(nullptr);
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::CMThread_Run begin");
  for (;;) {
    HANDLE list[] = {core->exitEvent, core->workEvent};
    DWORD rc = WaitForMultipleObjects(2, list, FALSE, INFINITE);
    // With both events set the wait reports the exit event, which stands first, so a stop wins
    // over new work. A failed wait ends the loop too.
    if (rc != WAIT_OBJECT_0 + 1) {
      if (rc == WAIT_OBJECT_0)
        ResetEvent(core->exitEvent);
      break;
    }
    CZLPThreadSink* sink;
    int number;
    {
      std::lock_guard<std::mutex> hold(core->lock);
      sink = core->sink;
      number = core->number;
    }
    // Signalled after the sink was copied, so StartThread returns when this run is settled on its
    // sink, not when the sink is done.
    SetEvent(core->doneEvent);
    if (sink) {
      melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::CMThread_Run ThreadPoolRun begin, pti is:%u, the_player is:%u",
                        number, Addr(sink));
      sink->ThreadPoolRun(number);
      melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::CMThread_Run ThreadPoolRun end, pti is:%u, the_player is:%u",
                        number, Addr(sink));
    }
    {
      std::lock_guard<std::mutex> hold(core->lock);
      // The time before reuse counts from here; the notification below wakes WaitWhileBusy.
      core->idle = 1;
      core->idleSince = GetTickCount();
    }
    core->changed.notify_all();
  }
  melodex::WriteLog(melodex::kLogInfo, L"CZLPThread::CMThread_Run end");
  // Each successful OleInitialize, S_FALSE included, needs its matching call on the same thread.
  if (SUCCEEDED(ole))
    OleUninitialize();
  return 0;
}
