#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/StreamParam.h>

#include <atomic>
#include <new>
#include <string>

#include <win/sync.h>
#include <win/thread.h>

namespace ZLNetwork {

CMsgWndMainThread& CMsgWndMainThread::Instance() {
  // Never destroyed: worker threads may still post while the process exits.
  static CMsgWndMainThread* instance = new CMsgWndMainThread;
  return *instance;
}

bool CMsgWndMainThread::Create() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_hwnd || m_closed)
    return m_hwnd != nullptr;
  // A generated class name: one per process, never clashing with another library's.
  std::wstring cls = L"ZLNetworkMsgWnd_" + std::to_wstring(GetCurrentProcessId());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CMsgWndMainThread::WndProc;
  wc.lpszClassName = cls.c_str();
  WNDCLASSEXW existing{};
  if (!GetClassInfoExW(nullptr, cls.c_str(), &existing) && !RegisterClassExW(&wc))
    return false;
  m_hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  return m_hwnd != nullptr;
}

void CMsgWndMainThread::Destroy() {
  HWND hwnd = nullptr;
  std::set<Record*> queued;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    hwnd = m_hwnd;
    m_hwnd = nullptr;
    queued.swap(m_posted);
  }
  for (Record* r : queued) {
    delete r->notification;
    delete r;
  }
  if (!hwnd)
    return;
  // A window is destroyed by its own thread; from elsewhere it is asked to close itself.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
    DestroyWindow(hwnd);
  else
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

HWND CMsgWndMainThread::Handle() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_hwnd;
}

bool CMsgWndMainThread::Post(ITaskCallback* callback, uint32_t requester, const StreamParam& notification) {
  Record* record = new (std::nothrow) Record{callback, nullptr, requester};
  if (!record)
    return false;
  record->notification = new (std::nothrow) StreamParam(notification);
  if (!record->notification) {
    delete record;
    return false;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // Posting under the lock keeps Destroy from freeing a record between the post and its entry in the set.
  if (!m_hwnd || !PostMessageW(m_hwnd, kNotifyMessage, 0, reinterpret_cast<LPARAM>(record))) {
    delete record->notification;
    delete record;
    return false;
  }
  m_posted.insert(record);
  return true;
}

bool CMsgWndMainThread::Claim(Record* record) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_posted.erase(record) == 1;
}

void CMsgWndMainThread::OnNotify(LPARAM lParam) {
  Record* record = reinterpret_cast<Record*>(lParam);
  if (!record || !Claim(record))
    return;
  if (record->callback && record->notification &&
      CDLTaskMgr::Instance()->IsLiveReceiver(record->requester, record->callback))
    record->callback->OnTaskNotify(*record->notification);
  delete record->notification;
  delete record;
}

LRESULT CALLBACK CMsgWndMainThread::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kNotifyMessage) {
    Instance().OnNotify(lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

namespace {

std::atomic<DWORD> s_loadingThread{0};

// Load-time initialisation: only the loading thread is noted here. The window is made on that thread's first use
// of the engine, once the process has set up its environment (the window is published for the user's session).
__attribute__((constructor)) void NoteLoadingThread() {
  s_loadingThread = GetCurrentThreadId();
}

}  // namespace

void CMsgWndMainThread::CreateOnLoadingThread() {
  if (GetCurrentThreadId() == s_loadingThread && !Handle())
    Create();
}

}  // namespace ZLNetwork
