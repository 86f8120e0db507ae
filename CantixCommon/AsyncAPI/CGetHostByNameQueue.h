#pragma once
// The background refresh of host names: at most one runs at a time, it asks the system for every posted name in
// turn, replaces the resolved table's record on success, and retires when its list is empty. Posting and
// retiring both happen under the resolved lock, so a posted name is always asked.
#include "AsyncAPI/AsyncThread.h"

#include <deque>
#include <mutex>
#include <string>

namespace sysapi_gethostbyname {

class CGetHostByNameQueue : public Util::SystemAPI::AsyncThread {
 public:
  // Call with the resolved lock held.
  void Append(const std::string& name);

 protected:
  unsigned Run() override;

 private:
  std::mutex listLock_;
  std::deque<std::string> names_;
};

}  // namespace sysapi_gethostbyname
