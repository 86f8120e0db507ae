#pragma once
// One host-name lookup for the client main thread. Enters its answer in the resolved table and then leaves the
// in-flight table; a failed lookup leaves its in-flight entry in place until UnInit, so that name is never
// waited on again and is left to the host-name queue.
#include "AsyncAPI/AsyncThread.h"

#include <string>

namespace sysapi_gethostbyname {

class CAsyncGetHostByNameThread : public Util::SystemAPI::AsyncThread {
 public:
  explicit CAsyncGetHostByNameThread(std::string name) : name_(std::move(name)) {}

 protected:
  unsigned Run() override;

 private:
  std::string name_;
};

}  // namespace sysapi_gethostbyname
