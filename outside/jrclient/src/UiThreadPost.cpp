/*
 * Queues tasks from other threads and runs them in the window procedure of a hidden window on the
 * thread that made it. Post fills tasks_ under the lock and wakes the window, and RunPosted drains
 * it; delayed tasks wait in timers_ for WM_TIMER. Close ends both paths, and later posts are
 * dropped.
 */
#include "UiThreadPost.h"

#include <win/thread.h>

#include <mutex>

namespace jrclient {

namespace {

constexpr UINT kWakeMessage = WM_APP + 0x41;
constexpr wchar_t kClassName[] = L"JRClientUiThreadPost";

void RegisterOnce(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
}

}  // namespace

UiThreadPost::UiThreadPost() : threadId_(GetCurrentThreadId()) {
  RegisterOnce(&UiThreadPost::WndProc);
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (hwnd_)
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiThreadPost::~UiThreadPost() {
  Close();
}

void UiThreadPost::Close() {
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_)
      return;
    closed_ = true;
    tasks_.clear();
    hwnd = hwnd_;
  }
  timers_.clear();
  if (hwnd) {
    // The pointer is cleared first, so messages sent while the window is destroyed no longer reach
    // this object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

void UiThreadPost::Post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_ || !hwnd_)
      return;
    tasks_.push_back(std::move(task));
    // Three posts before the window wakes send one message, and that message runs all three tasks.
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (wake)
    PostMessageW(hwnd_, kWakeMessage, 0, 0);
}

UINT_PTR UiThreadPost::PostDelayed(DWORD delayMs, std::function<void()> task) {
  // Ids start at 1, so 0 can stand for a task that was not accepted.
  if (closed_ || !hwnd_)
    return 0;
  UINT_PTR id = nextTimer_++;
  timers_[id] = std::move(task);
  SetTimer(hwnd_, id, delayMs, nullptr);
  return id;
}

void UiThreadPost::Cancel(UINT_PTR id) {
  if (timers_.erase(id) && hwnd_)
    KillTimer(hwnd_, id);
}

void UiThreadPost::RunPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Tasks run from a private batch without the lock, so they may post more. Clearing
    // wakePending_ in the same step makes such a post send a new wake.
    batch.swap(tasks_);
    wakePending_ = false;
  }
  // A task may close this object (the page went away): stop at once then.
  for (auto& task : batch) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closed_)
        return;
    }
    task();
  }
}

void UiThreadPost::RunTimer(UINT_PTR id) {
  // SetTimer repeats until killed, and these tasks run once.
  KillTimer(hwnd_, id);
  auto it = timers_.find(id);
  if (it == timers_.end())
    return;
  // The task leaves the map before it runs, because it may call Close or Cancel, which would
  // otherwise destroy it in mid-call.
  std::function<void()> task = std::move(it->second);
  timers_.erase(it);
  task();
}

LRESULT CALLBACK UiThreadPost::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* raw = reinterpret_cast<UiThreadPost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A task may release the last owner of this object: keep it alive until the message is handled.
  std::shared_ptr<UiThreadPost> self = raw ? raw->weak_from_this().lock() : nullptr;
  if (self && msg == kWakeMessage) {
    self->RunPosted();
    return 0;
  }
  if (self && msg == WM_TIMER) {
    self->RunTimer(static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace jrclient
