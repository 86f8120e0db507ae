/*
 * Runs one request, stores any value text under the results lock, then removes itself under the
 * in-flight lock. Only the text decides: Run's result is ignored, and an empty text skips the
 * store but still leaves the table.
 */
#include "AsyncAPI/CAsyncGetResultByKeyThread.h"

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncFrameworkState.h"

unsigned CAsyncGetResultByKeyThread::Run() {
  AsyncFrameworkState& s = FrameworkState();
  std::wstring value;
  item_.Run(value);
  if (!value.empty()) {
    std::lock_guard guard(s.resultsLock);
    if (Util::SystemAPI::IsShutDown() || !StoreFrameworkValue(s, item_, value))
      return 0;  // stays in the in-flight table
  }
  std::shared_ptr<CAsyncGetResultByKeyThread> self;  // released outside the lock
  std::lock_guard guard(s.inFlightLock);
  auto it = s.inFlight.find(item_.key);
  if (it != s.inFlight.end() && it->second.get() == this) {
    self = std::move(it->second);
    s.inFlight.erase(it);
  }
  return 0;
}
