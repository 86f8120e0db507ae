/*
 * Runs functions on the loop's worker pool and then calls their after-work functions with the
 * status. Each item travels through the loop as a raw pointer and is tracked by a cookie in
 * m_pending, and the presence of that cookie decides whether its functions run. The list is shared
 * by the calling threads and the workers, so m_lock guards it.
 */
#include <algorithm>
#include <deque>
#include <mutex>

#include <orbSocket/Utils.h>
#include <orbSocket/Work.h>

#include "Log.h"
#include "SinkAdapter.h"

namespace orbsocket {

// Items of one Work run in parallel on the pool; Cancel forgets every pending cookie, so an item that has not
// started skips its work and none gets its after-work call.
class WorkImpl : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit WorkImpl(IOLoop* loop) : m_loop(loop) { m_adapter.Attach(new Adapter(this)); }
  ~WorkImpl() override { m_adapter->Detach(); }

  int QueueWork(std::function<void()> work, std::function<void(int)> afterWork) {
    if (!m_loop || !work || !afterWork)
      return -1;
    QueuedWork* item = new QueuedWork{m_cookies.GetCookie(), RefPtr<WorkImpl>(this), std::move(work),
                                      std::move(afterWork)};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Listed before the item is queued, since a worker may start at once and would skip an item
      // whose cookie is missing.
      m_pending.push_back(item->cookie);
    }
    int ret = m_loop->QueueWork(m_adapter.Get(), item);
    if (ret != 0) {
      // OnAfterWork will not come for a refused item, so it is taken back and freed here.
      Remove(item->cookie);
      delete item;
      LogError("work", "WorkImpl::QueueWork, QueueWork fail, ret=%d", ret);
    }
    return ret;
  }

  void Cancel() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.clear();
  }

 private:
  struct QueuedWork {
    uint32_t cookie;
    // Keeps the WorkImpl alive until the item is deleted, even after Work has released it.
    RefPtr<WorkImpl> owner;
    std::function<void()> work;
    std::function<void(int)> afterWork;
  };

  class Adapter : public IWorkCallback, public RefCountBase, public AdapterOwner<WorkImpl> {
   public:
    ORBSOCKET_REFCOUNT_IMPL
    explicit Adapter(WorkImpl* owner) : AdapterOwner(owner) {}
    void OnWork(void* user) override {
      if (WorkImpl* owner = GetOwner())
        owner->_OnWork(static_cast<QueuedWork*>(user));
    }
    void OnAfterWork(int status, void* user) override {
      // The item holds its owner: it is freed here whether or not anyone is still listening.
      QueuedWork* item = static_cast<QueuedWork*>(user);
      if (WorkImpl* owner = GetOwner())
        owner->_OnAfterWork(status, item);
      delete item;
    }
  };

  bool IsPending(uint32_t cookie) {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::find(m_pending.begin(), m_pending.end(), cookie) != m_pending.end();
  }
  // True for one caller only, which is what lets the after-work call happen at most once.
  bool Remove(uint32_t cookie) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find(m_pending.begin(), m_pending.end(), cookie);
    if (it == m_pending.end())
      return false;
    m_pending.erase(it);
    return true;
  }

  // The lock is not held while the work runs, so items run side by side and may use this object
  // themselves. If 5 is running and 6 is waiting when Cancel comes, 5 finishes, 6 is skipped and
  // neither gets its after-work call.
  void _OnWork(QueuedWork* item) {
    if (!IsPending(item->cookie)) {
      LogInfo("work", "WorkImpl::_OnWork, canceled, cookie=%u", item->cookie);
      return;
    }
    item->work();
  }

  void _OnAfterWork(int status, QueuedWork* item) {
    if (Remove(item->cookie))
      item->afterWork(status);
    else
      LogInfo("work", "WorkImpl::_OnAfterWork, Canceled, cookie=%u", item->cookie);
  }

  IOLoop* m_loop;
  std::mutex m_lock;
  CookieMgr m_cookies;
  std::deque<uint32_t> m_pending;
  RefPtr<Adapter> m_adapter;
};

Work::Work(IOLoop* loop) : m_impl(new WorkImpl(loop ? loop : IOLoop::GetLoop())) {}
// Items in progress hold references to the implementation, so releasing it alone would not stop
// their after-work calls.
Work::~Work() {
  m_impl->Cancel();
  m_impl->Release();
}
int Work::QueueWork(std::function<void()> work, std::function<void(int)> afterWork) {
  return m_impl->QueueWork(std::move(work), std::move(afterWork));
}
void Work::Cancel() { m_impl->Cancel(); }

}  // namespace orbsocket
