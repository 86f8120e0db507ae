/*
 * Starts and stops one system thread whose state sits in a core shared by the object and the
 * thread, so the thread can finish after the object is gone. BeginThread waits until _ThreadProc
 * reports that it runs; _ThreadProc calls CMThread_Run, then closes the handle and signals the
 * end. StopThread signals the exit event and waits for that end. The query methods let a body wait
 * for its own handles and the exit event together.
 */
#include <CantixCommon/CZLPThreadBase.h>
#include <CantixCommon/Log.h>
#include <errno.h>

#include <win/thread.h>

#include "thread/ZLPThreadCore.h"

namespace {
// Handed to the new thread, which frees it. BeginThread deletes it only when no thread was made.
struct StartRecord {
  std::shared_ptr<ZLPThreadCore> core;
  CZLPThreadBase* self;
};
}  // namespace

CZLPThreadBase::CZLPThreadBase() : m_core(std::make_shared<ZLPThreadCore>()) {}

CZLPThreadBase::~CZLPThreadBase() {
  // Last resort: a derived class whose CMThread_Run uses its own members has to stop the thread in
  // its own destructor, since those members are gone by now.
  CZLPThreadBase::StopThread(3000);
}

bool CZLPThreadBase::BeginThread() {
  ZLPThreadCore& c = *m_core;
  if (!c.exitEvent || !c.startedEvent || !c.endedEvent)
    return false;
  std::unique_lock<std::mutex> hold(c.lock);
  // `alive` stays true when StopThread gave up and closed the handle. A thread still running out
  // thus blocks a new start, which would reset the events it uses.
  if (c.thread || c.alive)
    return false;
  ResetEvent(c.exitEvent);
  ResetEvent(c.startedEvent);
  ResetEvent(c.endedEvent);
  auto* start = new StartRecord{m_core, this};
  unsigned id = 0;
  // Made under the lock: a body that returns at once waits for the lock in _ThreadProc until
  // handle and id are stored, and so closes the right handle.
  uintptr_t h = _beginthreadex(nullptr, 0, &CZLPThreadBase::_ThreadProc, start, 0, &id);
  if (!h) {
    // Read first, before another call can change it.
    int err = errno;
    hold.unlock();
    delete start;
    melodex::WriteLog(melodex::kLogError, L"CZLPThreadBase::BeginThread, err is:%d", err);
    return false;
  }
  c.thread = reinterpret_cast<HANDLE>(h);
  c.threadId = id;
  c.alive = true;
  hold.unlock();
  DWORD rc = WaitForSingleObject(c.startedEvent, INFINITE);
  ResetEvent(c.startedEvent);
  return rc == WAIT_OBJECT_0;
}

unsigned __stdcall CZLPThreadBase::_ThreadProc(void* arg) {
  std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(arg));
  // From here the thread has its own reference, so the core's events and lock last until it
  // returns.
  std::shared_ptr<ZLPThreadCore> core = start->core;
  SetEvent(core->startedEvent);
  unsigned rc = start->self->CMThread_Run();
  // From here on the object may be gone: only the core is touched.
  {
    std::lock_guard<std::mutex> hold(core->lock);
    if (core->thread) {
      CloseHandle(core->thread);
      core->thread = nullptr;
    }
    core->alive = false;
  }
  core->changed.notify_all();
  // Signalled last: a stop woken by it finds the handle closed and `alive` false, so BeginThread
  // can be called again straight away.
  SetEvent(core->endedEvent);
  return rc;
}

void CZLPThreadBase::StopThread(unsigned long ms) {
  ZLPThreadCore& c = *m_core;
  HANDLE mine = nullptr;
  DWORD id = 0;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.thread) {
      // Our own handle of the thread: the thread closes the shared one as it ends.
      DuplicateHandle(GetCurrentProcess(), c.thread, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS);
      id = c.threadId;
    }
  }
  if (!mine) {
    // The thread ended on its own or was never started; a leftover end signal is cleared.
    ResetEvent(c.endedEvent);
    return;
  }
  SetEvent(c.exitEvent);
  if (id == GetCurrentThreadId()) {
    // The thread drops its own last holder: it cannot wait for itself, and it ends on the exit event.
    CloseHandle(mine);
    return;
  }
  // Either one proves the end. The thread's handle is listed too, so the wait also ends if the
  // event was reset by another stop.
  HANDLE list[] = {c.endedEvent, mine};
  DWORD rc = WaitForMultipleObjects(2, list, FALSE, ms);
  CloseHandle(mine);
  if (rc == WAIT_OBJECT_0) {
    ResetEvent(c.endedEvent);
  } else if (rc != WAIT_OBJECT_0 + 1) {
    // No thread can be killed here: stop waiting and let it run out; it ends on its own reference to the core.
    melodex::WriteLog(melodex::kLogInfo, L"CZLPThreadBase::StopThread, TerminateThread id is:%u", id);
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.thread) {
      CloseHandle(c.thread);
      c.thread = nullptr;
    }
  }
}

bool CZLPThreadBase::SetPriority(int priority) {
  std::lock_guard<std::mutex> hold(m_core->lock);
  return m_core->thread && SetThreadPriority(m_core->thread, priority) == 1;
}

bool CZLPThreadBase::QueryExitEvent(unsigned long ms) {
  return m_core->exitEvent && WaitForSingleObject(m_core->exitEvent, ms) == WAIT_OBJECT_0;
}

// Waits for the exit event and one or two handles. The exit event stands first, so it is the one
// reported when several are set. With h2 null the count is 2: a result of 1 gives h1, while a
// timeout (258) or a failure lies above the range and gives null.
HANDLE CZLPThreadBase::WaitAny(HANDLE h1, HANDLE h2, unsigned long ms, bool reset) {
  HANDLE list[] = {m_core->exitEvent, h1, h2};
  DWORD count = h2 ? 3 : 2;
  DWORD rc = WaitForMultipleObjects(count, list, FALSE, ms);
  if (rc >= WAIT_OBJECT_0 + count)
    return nullptr;
  HANDLE hit = list[rc - WAIT_OBJECT_0];
  // Clears whichever event ended the wait, the exit event included. With `reset` true a caller
  // must therefore look at the returned handle, as a later QueryExitEvent may no longer see the
  // stop.
  if (reset)
    ResetEvent(hit);
  return hit;
}

HANDLE CZLPThreadBase::QueryEvent(HANDLE h, bool reset) {
  return QueryEventByTime(h, INFINITE, reset);
}

HANDLE CZLPThreadBase::QueryEvent2(HANDLE h1, HANDLE h2, bool reset) {
  return QueryEvent2ByTime(h1, h2, INFINITE, reset);
}

HANDLE CZLPThreadBase::QueryEventByTime(HANDLE h, unsigned long ms, bool reset) {
  // Null means no handle was signalled; a missing handle is turned away before the wait, which
  // would fail on it.
  if (!m_core->exitEvent || !h)
    return nullptr;
  return WaitAny(h, nullptr, ms, reset);
}

HANDLE CZLPThreadBase::QueryEvent2ByTime(HANDLE h1, HANDLE h2, unsigned long ms, bool reset) {
  if (!m_core->exitEvent || !h1 || !h2)
    return nullptr;
  return WaitAny(h1, h2, ms, reset);
}

bool CZLPThreadBase::IsThreadRunning() {
  std::lock_guard<std::mutex> hold(m_core->lock);
  // Goes by the handle, so it is also false for a thread that StopThread gave up on and that may
  // still be running out.
  return m_core->thread != nullptr;
}

HANDLE CZLPThreadBase::GetExitEvent() const {
  return m_core->exitEvent;
}

DWORD CZLPThreadBase::GetThreadID() {
  std::lock_guard<std::mutex> hold(m_core->lock);
  // The id is kept after the thread ends, so it does not show that a thread is running.
  return m_core->threadId;
}
