#pragma once
// What the bridge tests share: a UI thread with a message loop, and a sink that records what the bridge fires.
#include <win/com.h>
#include <win/thread.h>
#include <win/window.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CantixInterface_Common.h"

namespace bridgetest {

// The client's UI thread: a message loop on its own thread that also runs functions handed to it.
class UiThread {
 public:
  UiThread() {
    std::promise<DWORD> ready;
    std::future<DWORD> id = ready.get_future();
    thread_ = std::thread([this, &ready] { Loop(ready); });
    id_ = id.get();
  }
  ~UiThread() {
    Run([] { PostQuitMessage(0); });
    thread_.join();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  DWORD Id() const { return id_; }
  // Runs fn on the thread (between messages) and waits for it; at once when called on the thread.
  void Run(const std::function<void()>& fn) {
    if (GetCurrentThreadId() == id_) {
      fn();
      return;
    }
    Job job{fn, {}};
    std::future<void> done = job.done.get_future();
    PostThreadMessageW(id_, kRun, 0, reinterpret_cast<LPARAM>(&job));
    done.get();
  }

 private:
  static constexpr UINT kRun = WM_APP + 77;
  struct Job {
    const std::function<void()>& fn;
    std::promise<void> done;
  };
  void Loop(std::promise<DWORD>& ready) {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the id is handed out
    ready.set_value(GetCurrentThreadId());
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (!m.hwnd && m.message == kRun) {
        auto* job = reinterpret_cast<Job*>(m.lParam);
        job->fn();
        job->done.set_value();
        continue;
      }
      DispatchMessageW(&m);
    }
  }
  std::thread thread_;
  DWORD id_ = 0;
};

// Records every event with the thread it came on; `during` runs inside each call (on the firing thread).
class RecordingSink final : public _ICCantixApiSvrEvents {
 public:
  struct Event {
    bool cmdLine;
    LONG identifier;
    std::wstring text;
    DWORD thread;
  };

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID__ICCantixApiSvrEvents)
      return E_NOINTERFACE;
    *ppv = static_cast<_ICCantixApiSvrEvents*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  STDMETHODIMP OnRecvFakeAsyncXmlCmd(LONG identifier, BSTR command) override {
    Add(Event{false, identifier, std::wstring(command, SysStringLen(command)), GetCurrentThreadId()});
    return S_OK;
  }
  STDMETHODIMP OnRecvCmdLine(BSTR commandLine) override {
    Add(Event{true, 0, std::wstring(commandLine, SysStringLen(commandLine)), GetCurrentThreadId()});
    return S_OK;
  }

  // Waits (real time, bounded) until n events arrived; the events so far.
  std::vector<Event> WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, limit, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::function<void()> during;

 private:
  void Add(Event e) {
    if (during)
      during();
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  std::atomic<ULONG> refs_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// An advised server on a UI thread: the client's side of the bridge.
class AdvisedServer {
 public:
  AdvisedServer(UiThread& ui, ICCantixApiSvr* server) : ui_(ui), sink_(new RecordingSink) {
    ui_.Run([&] {
      CComQIPtr<IConnectionPointContainer> container(static_cast<IUnknown*>(server));
      if (container && SUCCEEDED(container->FindConnectionPoint(IID__ICCantixApiSvrEvents, &point_)))
        advised_ = SUCCEEDED(point_->Advise(static_cast<_ICCantixApiSvrEvents*>(sink_.p), &cookie_));
    });
  }
  ~AdvisedServer() { Unadvise(); }
  void Unadvise() {
    ui_.Run([&] {
      if (advised_)
        point_->Unadvise(cookie_);
      advised_ = false;
      point_.Release();
    });
  }
  bool advised() const { return advised_; }
  RecordingSink* sink() const { return sink_; }

 private:
  UiThread& ui_;
  CComPtr<RecordingSink> sink_;
  CComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  bool advised_ = false;
};

}  // namespace bridgetest
