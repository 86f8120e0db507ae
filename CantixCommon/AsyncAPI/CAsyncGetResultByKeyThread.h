#pragma once
// One query of the generic framework for the client main thread; stores its value text in the class's map and
// leaves the in-flight table.
#include "AsyncAPI/AsyncThread.h"
#include "AsyncAPI/CAsyncRequestItem.h"

class CAsyncGetResultByKeyThread : public Util::SystemAPI::AsyncThread {
 public:
  explicit CAsyncGetResultByKeyThread(CAsyncRequestItem item) : item_(std::move(item)) {}

 protected:
  unsigned Run() override;

 private:
  CAsyncRequestItem item_;
};
