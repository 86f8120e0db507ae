#pragma once
// Pieces of the report tests: turning a captured POST body back into its items, and a CGI task installed in
// the engine that records each request instead of sending it.
#include <ZLNetwork/CDLTaskMgr.h>
#include <ZLNetwork/EngineParts.h>

#include <CantixCommon/Base64.h>
#include <CantixCommon/UrlEncoding.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/text.h>
#include <win/window.h>

#include "BceTestDecoder.h"

namespace reporttest {

// The items of a body "data=<payload>&<query>"; false when it is not one.
inline bool DecodeBody(const std::string& body, std::vector<bcetest::Item>* items, std::string* query = nullptr) {
  if (body.compare(0, 5, "data=") != 0)
    return false;
  size_t amp = body.find('&', 5);
  if (amp == std::string::npos)
    return false;
  if (query)
    *query = body.substr(amp + 1);
  CStringW text = win::MultiByteToWide(body.substr(5, amp - 5), CP_ACP).c_str();
  melodex::URLDecode(text);
  std::string b64 = win::WideToMultiByte(std::wstring(text.GetString(), text.GetLength()), CP_ACP);
  std::vector<char> raw(Base64decode_len(b64.c_str()) + 1);
  int n = Base64decode(raw.data(), b64.c_str());
  return bcetest::Reader(raw.data(), n).Decode(items);
}

struct Posted {
  std::string url;
  std::string headers;
  std::string body;
};

// Records every CGI request the engine starts and completes it at once with status 200.
class PostRecorder {
 public:
  PostRecorder() {
    ZLNetwork::EngineParts parts = ZLNetwork::GetEngineParts();
    parts.createCgi = [this](ZLNetwork::ITaskCallback*, uint32_t id) -> ZLNetwork::ICgiTask* {
      return new Task(this, id);
    };
    ZLNetwork::SetEngineParts(parts);
  }
  std::vector<Posted> Wait(size_t count, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (posted_.size() >= count)
          return posted_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard<std::mutex> hold(lock_);
    return posted_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return posted_.size();
  }

 private:
  struct Task : ZLNetwork::ICgiTask {
    Task(PostRecorder* owner, uint32_t id) : owner(owner), id(id) {}
    void SetProxy(const ZLNetwork::ProxyInfo&) override {}
    int Start(const ZLNetwork::CgiRequest& r) override {
      {
        std::lock_guard<std::mutex> hold(owner->lock_);
        owner->posted_.push_back({r.url, r.headers, std::string(r.body.begin(), r.body.end())});
      }
      StreamParam n;
      n << id << int32_t(3) << int32_t(0) << int32_t(200) << std::vector<char>{'o', 'k'};
      ZLNetwork::CDLTaskMgr::Instance()->NotifyTask(r.callbackId, n);
      return 0;
    }
    int Stop() override { return 0; }
    PostRecorder* owner;
    uint32_t id;
  };
  std::mutex lock_;
  std::vector<Posted> posted_;
};

}  // namespace reporttest
