#pragma once
// The refresh queue of the generic framework: asks again for every key that was answered from the table. At
// most one runs; it retires under the queue lock only when its list is still empty.
#include "AsyncAPI/AsyncThread.h"
#include "AsyncAPI/CAsyncRequestItem.h"

#include <deque>
#include <mutex>

class CGetResultFromKeyThreadQueue : public Util::SystemAPI::AsyncThread {
 public:
  // Call with the queue lock held.
  void Append(CAsyncRequestItem item);

 protected:
  unsigned Run() override;

 private:
  std::mutex listLock_;
  std::deque<CAsyncRequestItem> items_;
};
