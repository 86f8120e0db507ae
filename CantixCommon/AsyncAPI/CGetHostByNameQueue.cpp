/*
 * Works through posted names one by one, resolving each without a lock and taking the resolved
 * lock only to replace the record. When the list is empty or a stop is requested, it gives up its
 * place in the shared state and ends.
 */
#include "AsyncAPI/CGetHostByNameQueue.h"

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/HostByNameState.h"

namespace sysapi_gethostbyname {

void CGetHostByNameQueue::Append(const std::string& name) {
  std::lock_guard guard(listLock_);
  names_.push_back(name);
}

unsigned CGetHostByNameQueue::Run() {
  HostByNameState& s = State();
  for (;;) {
    std::string name;
    bool have = false;
    {
      std::lock_guard guard(listLock_);
      if (!names_.empty()) {
        name = std::move(names_.front());
        names_.pop_front();
        have = true;
      }
    }
    if (have && !StopRequested()) {
      hostent* answer = name.empty() ? nullptr : Util::SystemAPI::ResolveHost(name.c_str());
      std::lock_guard guard(s.resolvedLock);
      if (answer && !Util::SystemAPI::IsShutDown())
        ReplaceResolved(s, name, answer);
      continue;
    }
    // Retire, only when nothing was posted meanwhile (or when told to stop).
    std::shared_ptr<CGetHostByNameQueue> self;
    // PostToQueue appends under this same lock, so a name is either seen by the check below or
    // finds `s.queue` empty and starts a new queue.
    std::lock_guard guard(s.resolvedLock);
    {
      std::lock_guard list(listLock_);
      if (!names_.empty() && !StopRequested())
        continue;
    }
    if (s.queue.get() == this)
      self = std::move(s.queue);
    return 0;
  }
}

}  // namespace sysapi_gethostbyname
