#pragma once
// Shared pieces of the engine tests: a receiver that records what reaches it, a message pump for the test's
// main thread (which is the thread that loaded the library), and stand-in tasks installed as engine parts.
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/ITaskCallback.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <ZLNetwork/StreamParam.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/sync.h>
#include <win/thread.h>
#include <win/window.h>

namespace enginetest {

struct Receiver : ZLNetwork::ITaskCallback {
  struct Got {
    std::vector<char> bytes;
    DWORD thread;
    bool viaNotify2;
  };
  void OnTaskNotify(StreamParam& n) override { Add(std::vector<char>(n.data(), n.data() + n.size()), false); }
  void OnTaskNotify2(char* data, int length) override {
    nullData = data == nullptr;
    std::vector<char> bytes;
    if (data && length > 0)
      bytes.assign(data, data + length);
    Add(std::move(bytes), true);
  }
  void Add(std::vector<char> bytes, bool two) {
    std::lock_guard<std::mutex> hold(lock);
    got.push_back({std::move(bytes), GetCurrentThreadId(), two});
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return got.size();
  }
  Got At(size_t i) {
    std::lock_guard<std::mutex> hold(lock);
    return got.at(i);
  }
  std::mutex lock;
  std::vector<Got> got;
  std::atomic<bool> nullData{false};
};

// Dispatches the calling thread's messages until `done` holds (true) or about 5 s of real time pass (false).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Dispatches what is queued now and a little after.
inline void PumpBriefly(int ms = 50) {
  PumpUntil([] { return false; }, ms);
}

// (Built from the bytes: g++ 12 at -O2 warns falsely about the inlined append of a fresh stream.)
inline StreamParam Cmd(int32_t code) {
  return StreamParam(reinterpret_cast<const char*>(&code), sizeof(code));
}

// A download task that records what the manager asks of it; its URL test is exact or by file name.
struct FakeDLTask : ZLNetwork::IDLTask {
  struct Shared {
    std::mutex lock;
    std::map<uint32_t, FakeDLTask*> live;
    std::vector<uint32_t> started;
    std::map<uint32_t, ZLNetwork::DLRequest> requests;
    std::map<uint32_t, ZLNetwork::ProxyInfo> proxies;
    std::vector<uint32_t> stopped;
    std::vector<uint32_t> reads;
    int destroyed = 0;
    // Start of the task with this id waits for `release`.
    uint32_t blockId = 0;
    HANDLE release = nullptr;
  };
  FakeDLTask(Shared* s, uint32_t id) : shared(s), id(id) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->live[id] = this;
  }
  ~FakeDLTask() override {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->live.erase(id);
    ++shared->destroyed;
  }
  void SetProxy(const ZLNetwork::ProxyInfo& p) override {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->proxies[id] = p;
  }
  int Start(const ZLNetwork::DLRequest& r) override {
    if (shared->blockId == id)
      WaitForSingleObject(shared->release, 10000);
    std::lock_guard<std::mutex> hold(shared->lock);
    request = r;
    shared->started.push_back(id);
    shared->requests[id] = r;
    return 0;
  }
  int ExternalStop() override {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->stopped.push_back(id);
    return 9;
  }
  int ExternalResume() override { return 0; }
  void Mute() override {}
  int Read(int64_t offset, char* buffer, int length, int* count) override {
    {
      std::lock_guard<std::mutex> hold(shared->lock);
      shared->reads.push_back(id);
    }
    if (buffer && length > 0)
      buffer[0] = 'R';
    if (count)
      *count = 1;
    return 0;
  }
  bool IsSameUrl(const ZLNetwork::DLRequest& r, bool byName) override {
    std::lock_guard<std::mutex> hold(shared->lock);
    return r.url == request.url;
  }
  void GetInfo(ZLNetwork::DLTaskInfo* out) override {
    std::lock_guard<std::mutex> hold(shared->lock);
    out->url = request.url;
    out->path = request.path;
    out->flags = request.flags;
    out->fileSize = 1000;
    out->completed = 250;
  }
  void GetQueryAddress(uint32_t* ip, uint16_t* port) override {
    *ip = 0x0100007f;
    *port = 0x5000;
  }
  Shared* shared;
  uint32_t id;
  ZLNetwork::DLRequest request;
};

// A CGI task that completes at once from Start with result 0, status 200 and the body "ok" (on the manager's
// worker thread).
struct FakeCgiTask : ZLNetwork::ICgiTask {
  explicit FakeCgiTask(uint32_t id) : id(id) {}
  void SetProxy(const ZLNetwork::ProxyInfo&) override {}
  int Start(const ZLNetwork::CgiRequest& r) override {
    StreamParam n;
    n << id << int32_t(3) << int32_t(0) << int32_t(200) << std::vector<char>{'o', 'k'};
    ZLNetwork::CDLTaskMgr::Instance()->NotifyTask(r.callbackId, n);
    return 0;
  }
  int Stop() override { return 0; }
  uint32_t id;
};

}  // namespace enginetest
