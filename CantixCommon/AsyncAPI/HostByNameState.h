#pragma once
// Process-wide state of the host-name front end (see the locks' order: the resolved lock, then the queue's list
// lock; the in-flight lock is never held with the resolved lock).
#include "AsyncAPI/CAsyncGetHostByNameThread.h"
#include "AsyncAPI/CGetHostByNameQueue.h"

#include <win/net.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sysapi_gethostbyname {

struct HostByNameState {
  std::mutex resolvedLock;
  std::map<std::string, hostent*> resolved;  // flat records
  std::shared_ptr<CGetHostByNameQueue> queue;

  std::mutex inFlightLock;
  std::map<std::string, std::shared_ptr<CAsyncGetHostByNameThread>> inFlight;

  // Client main thread only.
  bool storedRead = false;
  std::map<std::string, hostent*> stored;
  std::map<DWORD, hostent*> answers;
};

HostByNameState& State();

// Enters a fresh record for `name` after a refresh: the old one is replaced. Call with the resolved lock held.
void ReplaceResolved(HostByNameState& s, const std::string& name, const hostent* answer);

}  // namespace sysapi_gethostbyname
