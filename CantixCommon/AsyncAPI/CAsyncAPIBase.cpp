/*
 * Answers a key from a per-class map of earlier results and keeps that map fresh in the
 * background. GetValueFromKey loads the class's stored answers once, then returns a known value at
 * once and queues a refresh. For an unknown key it starts a worker and waits a short while for it.
 * UnInitAsyncFramework writes the maps back to the store, then stops the workers and the queue.
 */
#include "AsyncAPI/CAsyncAPIBase.h"

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncApiStore.h"
#include "AsyncAPI/AsyncFrameworkState.h"

#include <CantixCommon/Log.h>
#include "AsyncAPI/AnsiJson.h"
#include <win/text.h>

#include <memory>
#include <sstream>

namespace {

constexpr size_t kMaxInFlight = 50;
constexpr DWORD kMainThreadWaitMs = 1000;

// Reads a class's stored answers into its map once per run.
void LoadStoredAnswers(AsyncFrameworkState& s, const std::wstring& className) {
  {
    std::lock_guard guard(s.resultsLock);
    if (s.results.count(className))
      return;
  }
  // Stays empty when nothing usable is stored, but is still added below: that stops further load
  // attempts and gives StoreFrameworkValue the class map it requires.
  std::map<std::wstring, std::wstring> map;
  Util::SystemAPI::AsyncApiStore* store = Util::SystemAPI::GetAsyncApiStore();
  std::wstring text;
  if (!store || !store->GetString(L"ASYNCAPI_FILENAME", className.c_str(), &text)) {
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> no storage of hostent!");
  } else {
    std::string ansi = win::WideToMultiByte(text, CP_ACP);
    Json::Value root;
    if (!Util::SystemAPI::ParseJson(ansi, &root)) {
      melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> parse hostent ERROR!!!");
      // Text that does not parse is removed, so the next run does not trip over it again.
      store->DeleteKey(L"ASYNCAPI_FILENAME", className.c_str());
    } else if (root.isObject() && root["APIResult"].isArray()) {
      for (const Json::Value& entry : root["APIResult"]) {
        // The isObject check must come first, because JsonCpp's lookup by name fails on values
        // such as numbers or strings.
        if (!entry.isObject() || !entry["key"].isString() || !entry["value"].isString())
          continue;
        std::string k = entry["key"].asString(), v = entry["value"].asString();
        if (!k.empty() && !v.empty())
          map[win::MultiByteToWide(k, CP_ACP)] = win::MultiByteToWide(v, CP_ACP);
      }
    }
  }
  std::lock_guard guard(s.resultsLock);
  // The lock was free during reading and parsing, so another thread may have loaded the class
  // meanwhile. emplace then keeps the existing map along with any newer answers in it.
  s.results.emplace(className, std::move(map));
}

void PostRefresh(AsyncFrameworkState& s, CAsyncAPIBase* target, const std::wstring& className, const std::wstring& key) {
  std::lock_guard guard(s.queueLock);
  // Checked under the queue lock, the same lock UnInitAsyncFramework takes to remove the queue.
  // Once the flag is set, no later call can create a new one.
  if (Util::SystemAPI::IsShutDown())
    return;
  CAsyncRequestItem item(target, &CAsyncAPIBase::GetResultFromStrKey, key, className);
  if (!s.queue) {
    auto queue = std::make_shared<CGetResultFromKeyThreadQueue>();
    // Appended before Start, so the thread has work from its first look. If Start fails, s.queue
    // stays empty, this request is dropped and the next call tries again.
    queue->Append(std::move(item));
    if (queue->Start())
      s.queue = std::move(queue);
    return;
  }
  s.queue->Append(std::move(item));
}

// The value text a worker found within the wait; `started` tells whether a worker ran.
std::wstring GetValueFromAsyncThread(AsyncFrameworkState& s, CAsyncAPIBase* target, const std::wstring& className,
                                     const std::wstring& key, bool* started) {
  *started = false;
  std::shared_ptr<CAsyncGetResultByKeyThread> worker;
  {
    // Held from the lookup through Start, so two callers asking for the same key cannot both start
    // a worker.
    std::lock_guard guard(s.inFlightLock);
    if (s.inFlight.count(key))
      return {};
    // With 50 entries in the table, the next new key gets no worker; started stays false and
    // GetValueFromKey queues the request instead.
    if (s.inFlight.size() >= kMaxInFlight) {
      melodex::WriteLog(melodex::kLogError,
                        L"<AsyncAPI> GetValueFromAsyncThread, GetValueFromAsyncThread 这货居然起了50个线程，不能再起了");
      return {};
    }
    worker = std::make_shared<CAsyncGetResultByKeyThread>(
        CAsyncRequestItem(target, &CAsyncAPIBase::GetResultFromStrKey, key, className));
    s.inFlight[key] = worker;
    if (!worker->Start()) {
      s.inFlight.erase(key);
      return {};
    }
    *started = true;
  }
  // No lock is held here, since the worker needs the results lock to store its answer. On a
  // timeout the worker carries on, and its answer can serve a later call.
  if (!worker->Wait(kMainThreadWaitMs)) {
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> GetValueFromAsyncThread, 在1s内API没有执行完成");
    return {};
  }
  std::wstring value;
  {
    // The worker hands its answer over through the results map, not through its own object. No
    // entry means it found nothing, and the result is empty.
    std::lock_guard guard(s.resultsLock);
    auto cls = s.results.find(className);
    if (cls != s.results.end()) {
      auto it = cls->second.find(key);
      if (it != cls->second.end())
        value = it->second;
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> GetValueFromAsyncThread, 子线程立马查回了结果!!");
  return value;
}

}  // namespace

AsyncFrameworkState& FrameworkState() {
  static auto* state = new AsyncFrameworkState;  // outlives workers still running at exit
  return *state;
}

bool StoreFrameworkValue(AsyncFrameworkState& s, const CAsyncRequestItem& item, const std::wstring& value) {
  auto cls = s.results.find(item.className);
  if (cls == s.results.end()) {
    melodex::WriteLog(melodex::kLogError, L"<AsyncAPI> 居然没有找到%s对应的map ERROR!!", item.className.c_str());
    Util::SystemAPI::LogAssert(L"FALSE", __LINE__);
    return false;
  }
  // The old value is looked up only for the log line; the assignment below inserts or overwrites
  // alike.
  auto it = cls->second.find(item.key);
  if (it == cls->second.end())
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> classname:%s, key:%s, value:%s", item.className.c_str(),
                      item.key.c_str(), value.c_str());
  else
    melodex::WriteLog(melodex::kLogInfo, L"<AsyncAPI> classname:%s, key:%s, old value:%s, new value:%s",
                      item.className.c_str(), item.key.c_str(), it->second.c_str(), value.c_str());
  cls->second[item.key] = value;
  return true;
}

// Returns an empty string after shut-down, for an empty key, or when no answer is known in time.
// The request carries this object's raw pointer to another thread that can outlast the call, so
// the object must live on until that work is done.
std::wstring CAsyncAPIBase::GetValueFromKey(const std::wstring& className, const std::wstring& key) {
  if (Util::SystemAPI::IsShutDown())
    return {};
  if (key.empty()) {
    melodex::WriteLog(melodex::kLogError, L"<AsyncAPI> GetValueFromKey, 坑爹啊，传进来key是空值");
    return {};
  }
  AsyncFrameworkState& s = FrameworkState();
  LoadStoredAnswers(s, className);
  std::wstring value;
  bool hit = false;
  {
    std::lock_guard guard(s.resultsLock);
    auto cls = s.results.find(className);
    if (cls == s.results.end()) {
      melodex::WriteLog(melodex::kLogError, L"<AsyncAPI> GetValueFromKey, %s, %s居然空了", className.c_str(),
                        key.c_str());
    } else if (auto it = cls->second.find(key); it != cls->second.end()) {
      // May be out of date: the refresh queued below updates the map for later calls. If the map
      // holds A and the lookup now gives B, this call returns A and a call after the refresh
      // returns B.
      value = it->second;
      hit = true;
    }
  }
  if (!hit) {
    bool started = false;
    value = GetValueFromAsyncThread(s, this, className, key, &started);
    // A worker that ran has already done the lookup or is still at it, so queueing the same key
    // would only repeat the work. Without a worker, the queue is the way the key still gets looked
    // up.
    if (started)
      return value;
  }
  PostRefresh(s, this, className, key);
  return value;
}

namespace Util::SystemAPI {

// Saves each class as {"APIResult":[{"key":...,"value":...}]}, the shape LoadStoredAnswers reads
// back.
void UnInitAsyncFramework() {
  AsyncFrameworkState& s = FrameworkState();
  {
    std::lock_guard guard(s.resultsLock);
    for (const auto& [className, map] : s.results) {
      Json::Value root(Json::objectValue);
      Json::Value& list = root["APIResult"] = Json::Value(Json::arrayValue);
      for (const auto& [key, value] : map) {
        Json::Value entry(Json::objectValue);
        entry["key"] = win::WideToMultiByte(key, CP_ACP);
        entry["value"] = win::WideToMultiByte(value, CP_ACP);
        list.append(entry);
      }
      std::wstring text = win::MultiByteToWide(Util::SystemAPI::WriteStyledJson(root), CP_ACP);
      if (AsyncApiStore* store = GetAsyncApiStore(); store && !className.empty() && !text.empty())
        store->SetString(L"ASYNCAPI_FILENAME", className.c_str(), text.c_str());
    }
    // From here a late answer finds no map for its class, so StoreFrameworkValue logs it and
    // returns false.
    s.results.clear();
  }
  std::map<std::wstring, std::shared_ptr<CAsyncGetResultByKeyThread>> workers;
  {
    std::lock_guard guard(s.inFlightLock);
    // Swapped out so that the in-flight lock is free during the waits; a worker needs it to drop
    // its own entry. The local map keeps the worker objects alive until Stop returns.
    workers.swap(s.inFlight);
  }
  // The waits run one after another, so three workers that do not end take about three seconds.
  for (auto& [key, worker] : workers)
    worker->Stop(1000);
  std::shared_ptr<CGetResultFromKeyThreadQueue> queue;
  {
    std::lock_guard guard(s.queueLock);
    // Moving leaves s.queue null, and the queue is stopped outside the lock so its thread cannot
    // block on it.
    queue = std::move(s.queue);
  }
  if (queue)
    queue->Stop(200);
}

}  // namespace Util::SystemAPI
