/*
 * Runs tasks either on a pool's own threads, which take them from a shared queue in posting order,
 * or on the thread that created a notifier, through window messages. Pool tasks wait under a lock
 * and a condition variable; a notifier task travels as a heap pointer inside its message, so
 * whoever removes the message must free it.
 */
#include <SharedUtil/SharedUtil.h>
#include <pthread.h>

namespace {
constexpr UINT kRunTask = WM_APP + 0x51;
constexpr const wchar_t* kNotifierClass = L"SharedUtil.EventNotifyMgr";
}  // namespace

ThreadPool::ThreadPool(int threads, const std::string& name) : m_name(name) {
  try {
    for (int i = 0; i < threads; ++i)
      m_threads.emplace_back([this] { Run(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread terminates the program, so the threads already started are joined here.
    for (auto& t : m_threads)
      t.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
    m_tasks.clear();
  }
  m_wake.notify_all();
  for (auto& t : m_threads)
    if (t.joinable())
      t.join();
}

void ThreadPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stop)
      return;
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void ThreadPool::Run() {
  // The system keeps at most 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_wake.wait(hold, [this] { return m_stop || !m_tasks.empty(); });
      if (m_stop)
        return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Runs without the lock, so a task can post to its own pool.
    task();
  }
}

EventNotifyMgr::EventNotifyMgr() {
  WNDCLASSEXW existing{};
  if (!GetClassInfoExW(nullptr, kNotifierClass, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &EventNotifyMgr::WindowProc;
    wc.lpszClassName = kNotifierClass;
    RegisterClassExW(&wc);
  }
  m_hwnd = CreateWindowExW(0, kNotifierClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

EventNotifyMgr::~EventNotifyMgr() {
  // Frees the tasks still queued before the window goes, since discarding their messages would
  // leak them.
  MSG msg;
  while (PeekMessageW(&msg, m_hwnd, kRunTask, kRunTask, PM_REMOVE))
    delete reinterpret_cast<std::function<void()>*>(msg.lParam);
  DestroyWindow(m_hwnd);
}

bool EventNotifyMgr::PostEvent(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  // Once posting succeeds the message owns the task, and WindowProc or the destructor frees it.
  if (m_hwnd && PostMessageW(m_hwnd, kRunTask, 0, reinterpret_cast<LPARAM>(held)))
    return true;
  delete held;
  return false;
}

LRESULT CALLBACK EventNotifyMgr::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kRunTask)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
  (*task)();
  return 0;
}
