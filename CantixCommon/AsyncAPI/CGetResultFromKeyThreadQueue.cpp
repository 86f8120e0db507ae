/*
 * Asks each queued request again and stores the text it yields, with no lock held during the query
 * itself. The queue lock comes first, then the results lock or the list lock.
 */
#include "AsyncAPI/CGetResultFromKeyThreadQueue.h"

#include "AsyncAPI/AsyncApiRuntime.h"
#include "AsyncAPI/AsyncFrameworkState.h"

void CGetResultFromKeyThreadQueue::Append(CAsyncRequestItem item) {
  std::lock_guard guard(listLock_);
  items_.push_back(std::move(item));
}

unsigned CGetResultFromKeyThreadQueue::Run() {
  AsyncFrameworkState& s = FrameworkState();
  for (;;) {
    CAsyncRequestItem item;
    bool have = false;
    {
      std::lock_guard guard(listLock_);
      if (!items_.empty()) {
        item = std::move(items_.front());
        items_.pop_front();
        have = true;
      }
    }
    // After a stop request, an item already taken off the list is dropped without being asked.
    if (have && !StopRequested()) {
      std::wstring value;
      item.Run(value);
      std::lock_guard queue(s.queueLock);
      std::lock_guard results(s.resultsLock);
      if (!value.empty() && !Util::SystemAPI::IsShutDown())
        StoreFrameworkValue(s, item, value);
      continue;
    }
    std::shared_ptr<CGetResultFromKeyThreadQueue> self;
    std::lock_guard queue(s.queueLock);
    {
      std::lock_guard list(listLock_);
      if (!items_.empty() && !StopRequested())
        continue;
    }
    // The pointer differs when the owner has already moved it out. `self` is declared before the
    // guard, so the reference is released after unlocking.
    if (s.queue.get() == this)
      self = std::move(s.queue);
    return 0;
  }
}
