#pragma once
// Process-wide state of the generic framework. Lock order: the queue lock, then the results lock or the refresh
// queue's list lock; the in-flight lock is never held with the results lock.
#include "AsyncAPI/CAsyncGetResultByKeyThread.h"
#include "AsyncAPI/CGetResultFromKeyThreadQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

struct AsyncFrameworkState {
  std::mutex queueLock;
  std::shared_ptr<CGetResultFromKeyThreadQueue> queue;

  std::mutex resultsLock;
  std::map<std::wstring, std::map<std::wstring, std::wstring>> results;  // class name -> key -> value

  std::mutex inFlightLock;
  std::map<std::wstring, std::shared_ptr<CAsyncGetResultByKeyThread>> inFlight;
};

AsyncFrameworkState& FrameworkState();

// Stores a worker's or the queue's value text under the key. Call with the results lock held; false when the
// class has no map.
bool StoreFrameworkValue(AsyncFrameworkState& s, const CAsyncRequestItem& item, const std::wstring& value);
