/*
 * Runs tasks one after another on a worker thread and reports each back through a hidden window.
 * PostTask queues a task and wakes the worker; Drain calls DoWork there and posts the task to the
 * window, whose procedure calls OnDone and then Release. The thread that posts therefore needs a
 * message loop to see completions. A list under a critical section and two events, one for work
 * and one for idle, link the two threads.
 */
#include <CantixCommon/ZLService.h>

#include <CantixCommon/Log.h>
#include <CantixCommon/CSimpleThread.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include <list>
#include <new>
#include <string>

#include "util/GuardLog.h"

namespace {

constexpr UINT kTaskDoneMessage = 2024;

// One hidden window per process, on the thread that first needs it; completions are posted to it.
class CTransferWnd {
 public:
  static CTransferWnd& Instance() {
    static CTransferWnd wnd;
    return wnd;
  }
  bool Exists() const { return m_hWnd != nullptr; }
  HWND Handle() const { return m_hWnd; }

  bool Create() {
    if (m_hWnd != nullptr)
      return true;
    // A non-empty name means the class is registered; it is cleared on failure so that a later
    // call tries again. Process id and object address keep the name unique.
    if (m_className.empty()) {
      m_className = win::FormatW(L"ZLTransferWnd_%u_%p", GetCurrentProcessId(), static_cast<void*>(this));
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = WndProc;
      wc.lpszClassName = m_className.c_str();
      if (RegisterClassExW(&wc) == 0) {
        m_className.clear();
        return false;
      }
    }
    m_hWnd = CreateWindowExW(WS_EX_TOOLWINDOW, m_className.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    return m_hWnd != nullptr;
  }

  void Destroy() {
    if (m_hWnd != nullptr) {
      DestroyWindow(m_hWnd);
      m_hWnd = nullptr;
    }
  }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kTaskDoneMessage)
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    auto* task = reinterpret_cast<IZLTask*>(wParam);
    if (task == nullptr) {
      VOCORA_GUARD_FAILED(L"NULL != task");
      return 0;
    }
    task->OnDone();
    // Ends the service's hold on the task, so OnDone has to come first.
    task->Release();
    return 0;
  }

  HWND m_hWnd = nullptr;
  std::wstring m_className;
};

class CZLService : public IZLService, public melodex::CSimpleThread {
 public:
  CZLService() : m_dwCurrentThreadId(GetCurrentThreadId()) {
    // Manual reset and set from the start, so WaitIdle returns at once before the first task. The
    // work event resets itself as the worker wakes.
    m_hIdle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_hWork = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&m_cs);
  }

  virtual ~CZLService() {
    std::list<IZLTask*> left;
    EnterCriticalSection(&m_cs);
    left.swap(m_tasks);
    LeaveCriticalSection(&m_cs);
    // Tasks that never ran are released without OnDone, and outside the lock, so their code does
    // not run while it is held.
    for (IZLTask* task : left) {
      if (task != nullptr)
        task->Release();
    }
    CTransferWnd::Instance().Destroy();
    DeleteCriticalSection(&m_cs);
    if (m_hIdle)
      CloseHandle(m_hIdle);
    if (m_hWork)
      CloseHandle(m_hWork);
  }

  void Release() override {
    // The worker has to be gone before the delete, because its Run uses this object's events and
    // list.
    RequestStop();
    if (!Stop()) {
      // The worker is still inside a task and cannot be killed: keep the object alive for it rather than
      // free memory it still uses.
      melodex::WriteLog(melodex::kLogCritical, L"CZLService: worker did not stop; the service is left to it");
      return;
    }
    delete this;
  }

  // Only the thread that built the service may post. A refused task is neither queued nor
  // released, so it stays with the caller.
  void PostTask(IZLTask* task) override {
    if (GetCurrentThreadId() != m_dwCurrentThreadId) {
      VOCORA_GUARD_FAILED(L"GetCurrentThreadId() == m_dwCurrentThreadId");
      return;
    }
    // The window is made before the task is queued, so Drain finds a handle, and on this thread,
    // so OnDone runs here.
    if (!CTransferWnd::Instance().Exists())
      CTransferWnd::Instance().Create();
    if (task == nullptr) {
      VOCORA_GUARD_FAILED(L"NULL != task");
      return;
    }
    if (!IsRunning())
      Start();
    EnterCriticalSection(&m_cs);
    m_tasks.push_back(task);
    // The event stays set until a wait takes it, so a worker that is still starting does not miss
    // it.
    SetEvent(m_hWork);
    ResetEvent(m_hIdle);
    LeaveCriticalSection(&m_cs);
  }

  void WaitIdle() override {
    if (GetCurrentThreadId() != m_dwCurrentThreadId) {
      VOCORA_GUARD_FAILED(L"GetCurrentThreadId() == m_dwCurrentThreadId");
      return;
    }
    // This blocks the message loop, so completions posted to this thread are handled only after it
    // returns.
    WaitForSingleObject(m_hIdle, INFINITE);
  }

 protected:
  void Drain() {
    std::list<IZLTask*> batch;
    EnterCriticalSection(&m_cs);
    // Takes the whole list at once, so one wake-up serves several posts and the lock is free while
    // DoWork runs.
    batch.swap(m_tasks);
    LeaveCriticalSection(&m_cs);
    HWND target = CTransferWnd::Instance().Handle();
    for (IZLTask* task : batch) {
      if (task == nullptr) {
        VOCORA_GUARD_FAILED(L"NULL != task");
        continue;
      }
      task->DoWork();
      PostMessageW(target, kTaskDoneMessage, reinterpret_cast<WPARAM>(task), 0);
    }
    SetEvent(m_hIdle);
  }

  HANDLE m_hIdle = nullptr;
  HANDLE m_hWork = nullptr;
  CRITICAL_SECTION m_cs;
  // The thread that created the service, not the worker.
  DWORD m_dwCurrentThreadId;

 private:
  std::list<IZLTask*> m_tasks;
};

class CNormalService : public CZLService {
 protected:
  void Run() override {
    // Work stands first because the lowest signalled index wins: with both set, the queue is
    // drained before the stop is seen.
    HANDLE handles[2] = {m_hWork, GetStopEvent()};
    for (;;) {
      DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) {
        Drain();
        continue;
      }
      // Frees a WaitIdle caller, since no later Drain will set the event.
      SetEvent(m_hIdle);
      return;
    }
  }
};

class CZLServiceFactory : public IZLServiceFactory {
 public:
  void Release() override { delete this; }
  IZLService* CreateReserved() override { return nullptr; }
  // Gives null when memory runs out, so the result has to be checked.
  IZLService* CreateNormalService() override { return new (std::nothrow) CNormalService(); }
};

}  // namespace

extern "C" IZLServiceFactory* CreateZLServiceFactory() {
  return new (std::nothrow) CZLServiceFactory();
}
