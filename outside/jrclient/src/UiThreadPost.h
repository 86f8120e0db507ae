#pragma once
// The one place where the engine's threads hand work to the client's UI thread: a message-only window made on
// that thread, woken with PostMessage, and SetTimer for work due later on the platform's clock (so a test with a
// manual clock moves it). Made and destroyed on the UI thread; Post() from any thread, also after Close(), when
// the task is dropped. Held by shared_ptr so a reader thread may outlive the page that made it.
#include <win/window.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace jrclient {

class UiThreadPost : public std::enable_shared_from_this<UiThreadPost> {
 public:
  UiThreadPost();
  ~UiThreadPost();
  UiThreadPost(const UiThreadPost&) = delete;
  UiThreadPost& operator=(const UiThreadPost&) = delete;

  // Any thread: runs `task` on the UI thread, in the order posted.
  void Post(std::function<void()> task);
  // UI thread: runs `task` once `delayMs` have passed on the platform's clock; returns an id for Cancel().
  UINT_PTR PostDelayed(DWORD delayMs, std::function<void()> task);
  void Cancel(UINT_PTR id);
  // UI thread: destroys the window and drops every pending task.
  void Close();

  DWORD thread_id() const { return threadId_; }
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void RunPosted();
  void RunTimer(UINT_PTR id);

  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
  bool wakePending_ = false;
  bool closed_ = false;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  std::map<UINT_PTR, std::function<void()>> timers_;  // UI thread only
  UINT_PTR nextTimer_ = 1;
};

}  // namespace jrclient
