/*
 * Resolves one name, enters a private copy of the answer in the resolved table, then drops its own
 * in-flight entry. The two locks are taken one after the other, never nested.
 */
#include "AsyncAPI/CAsyncGetHostByNameThread.h"

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/HostByNameState.h"
#include "AsyncAPI/HostRecord.h"

namespace sysapi_gethostbyname {

unsigned CAsyncGetHostByNameThread::Run() {
  using namespace Util::SystemAPI;
  hostent* answer = ResolveHost(name_.c_str());
  if (!answer)
    return 0;
  hostent* record = CopyHostRecord(answer);
  HostByNameState& s = State();
  {
    std::lock_guard guard(s.resolvedLock);
    // After UnInit the tables are gone for good; an existing record stays.
    if (record && !IsShutDown() && s.resolved.find(name_) == s.resolved.end())
      s.resolved[name_] = record;
    else
      FreeHostRecord(record);
  }
  std::shared_ptr<CAsyncGetHostByNameThread> self;  // released outside the lock
  std::lock_guard guard(s.inFlightLock);
  auto it = s.inFlight.find(name_);
  if (it != s.inFlight.end() && it->second.get() == this) {
    self = std::move(it->second);
    s.inFlight.erase(it);
  }
  return 0;
}

}  // namespace sysapi_gethostbyname
