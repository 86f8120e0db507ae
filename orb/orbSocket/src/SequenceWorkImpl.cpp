/*
 * Runs queued work items one after another on the loop's worker pool, each as a pair of a work
 * call and an after-work call. QueueWork hands an item to the pool at once when nothing is current
 * and otherwise appends it to a waiting list; _OnAfterWork ends the current item and starts the
 * next. The current item and the list share one lock, which is not held while a user's call runs.
 * An item holds a reference to the queue, so the queue outlives its pending items.
 */
#include <deque>
#include <memory>
#include <mutex>

#include <orbSocket/Utils.h>
#include <orbSocket/Work.h>

#include "Log.h"
#include "SinkAdapter.h"

namespace orbsocket {

// One item at a time: the next is handed to the pool only after the current one's after-work call returned.
class SequenceWorkImpl : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit SequenceWorkImpl(IOLoop* loop) : m_loop(loop) { m_adapter.Attach(new Adapter(this)); }
  ~SequenceWorkImpl() override { m_adapter->Detach(); }

  int QueueWork(std::function<void()> work, std::function<void(int)> afterWork) {
    if (!m_loop || !work || !afterWork)
      return -1;
    SequencedWork* item =
        new SequencedWork{RefPtr<SequenceWorkImpl>(this), false, m_cookies.GetCookie(), std::move(work),
                          std::move(afterWork)};
    std::unique_lock<std::mutex> lock(m_lock);
    // Also taken when called from inside an after-work call: the ending item stays current until
    // that call returns, and _OnAfterWork then finds the new one waiting.
    if (m_current) {
      m_waiting.push_back(item);
      return 0;
    }
    m_current = item;
    int ret = m_loop->QueueWork(m_adapter.Get(), item);
    if (ret != 0) {
      m_current = nullptr;
      // Deleting the item destroys what its closures captured, and that may call back into the
      // queue, so the non-recursive lock is let go first.
      lock.unlock();
      LogInfo("work", "SequenceWorkImpl::QueueWork, QueueWork fail, ret=%d", ret);
      delete item;
    }
    return ret;
  }

  // Waiting items vanish without either of their calls. The current one is just flagged: work that
  // has started runs to its end, and its after-work call is skipped if the flag is set before
  // _OnAfterWork looks.
  void Cancel() {
    std::deque<SequencedWork*> dropped;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_current)
        m_current->cancelled.store(true);
      dropped.swap(m_waiting);
    }
    for (SequencedWork* item : dropped)
      delete item;
  }

 private:
  struct SequencedWork {
    RefPtr<SequenceWorkImpl> owner;
    std::atomic<bool> cancelled;
    uint32_t cookie;
    std::function<void()> work;
    std::function<void(int)> afterWork;
  };

  class Adapter : public IWorkCallback, public RefCountBase, public AdapterOwner<SequenceWorkImpl> {
   public:
    ORBSOCKET_REFCOUNT_IMPL
    explicit Adapter(SequenceWorkImpl* owner) : AdapterOwner(owner) {}
    void OnWork(void* user) override {
      if (SequenceWorkImpl* owner = GetOwner())
        owner->_OnWork(static_cast<SequencedWork*>(user));
    }
    void OnAfterWork(int status, void* user) override {
      if (SequenceWorkImpl* owner = GetOwner())
        owner->_OnAfterWork(status);
    }
  };

  void _OnWork(SequencedWork* item) {
    if (item->cancelled.load()) {
      LogInfo("work", "SequenceWorkImpl::_OnWork, canceled, cookie=%u", item->cookie);
      return;
    }
    item->work();
  }

  // The current item ends; the next waiting one becomes current and goes to the pool.
  void _OnAfterWork(int status) {
    // The item's owner reference keeps this object alive until the end of this call.
    RefPtr<SequenceWorkImpl> self(this);
    for (;;) {
      SequencedWork* done = nullptr;
      size_t waiting = 0;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        done = m_current;
        waiting = m_waiting.size();
      }
      if (!done)
        return;
      if (done->cancelled.load())
        LogInfo("work", "SequenceWorkImpl::_OnAfterWork, canceled, cookie=%u, pending=%u", done->cookie,
                static_cast<unsigned>(waiting));
      else
        done->afterWork(status);
      SequencedWork* next = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_current = nullptr;
        if (!m_waiting.empty()) {
          next = m_waiting.front();
          m_waiting.pop_front();
          m_current = next;
        }
      }
      delete done;
      if (!next)
        return;
      // With B and C waiting, a refused B goes round the loop again: its after-work call gets −1
      // although its work never ran, and then C is tried.
      int ret = m_loop->QueueWork(m_adapter.Get(), next);
      if (ret == 0)
        return;
      LogInfo("work", "SequenceWorkImpl::_OnAfterWork, QueueWork fail, ret=%d", ret);
      status = -1;  // the next one ends at once with −1 and the queue moves on
    }
  }

  IOLoop* m_loop;
  std::mutex m_lock;
  CookieMgr m_cookies;
  SequencedWork* m_current = nullptr;
  std::deque<SequencedWork*> m_waiting;
  RefPtr<Adapter> m_adapter;
};

SequenceWork::SequenceWork(IOLoop* loop) : m_impl(new SequenceWorkImpl(loop ? loop : IOLoop::GetLoop())) {}
SequenceWork::~SequenceWork() {
  // Drops the waiting items and their references; a current item can still keep the implementation
  // alive after the Release below.
  m_impl->Cancel();
  m_impl->Release();
}
int SequenceWork::QueueWork(std::function<void()> work, std::function<void(int)> afterWork) {
  return m_impl->QueueWork(std::move(work), std::move(afterWork));
}
void SequenceWork::Cancel() { m_impl->Cancel(); }

}  // namespace orbsocket
