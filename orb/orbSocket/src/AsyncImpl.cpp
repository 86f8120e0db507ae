/*
 * Posts functions to a loop so that they can still be withdrawn until their turn comes. Async is a
 * thin owner that forwards to an AsyncImpl, which lists the cookie of each waiting call and wraps
 * the function in a closure that checks the list on the loop. Posting, cancelling and running
 * share that list, so m_lock guards it.
 */
#include <algorithm>
#include <deque>
#include <mutex>

#include <orbSocket/IOLoop.h>
#include <orbSocket/Utils.h>

#include "Log.h"

namespace orbsocket {

// Cancellable calls: each posted call carries a cookie; Cancel forgets the cookies, and a call whose cookie
// is gone when its turn comes does nothing. A posted call holds the implementation alive.
class AsyncImpl : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit AsyncImpl(IOLoop* loop) : m_loop(loop) {}

  int AsyncCall(std::function<void()> fn) {
    if (!m_loop)
      return -100001;
    if (!fn)
      return -1;
    uint32_t cookie = m_cookies.GetCookie();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Listed before posting: the loop may run the closure before its AsyncCall returns here, and
      // an unlisted cookie would count as cancelled.
      m_pending.push_back(cookie);
    }
    RefPtr<AsyncImpl> self(this);
    int ret = m_loop->AsyncCall([self, cookie, fn = std::move(fn)]() { self->_AsyncCallback(cookie, fn); });
    if (ret != 0) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find(m_pending.begin(), m_pending.end(), cookie);
        if (it != m_pending.end())
          m_pending.erase(it);
      }
      LogError("async", "AsyncCall, AsyncCallSafe fail, ret=%d, %s", ret, uv_strerror(ret));
    }
    return ret;
  }

  void Cancel() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.clear();
  }

 private:
  void _AsyncCallback(uint32_t cookie, const std::function<void()>& fn) {
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = std::find(m_pending.begin(), m_pending.end(), cookie);
      if (it != m_pending.end()) {
        m_pending.erase(it);
        found = true;
      }
    }
    // The lock is already released here, so the function may itself post or cancel; m_lock is not
    // recursive, and taking it again would deadlock.
    if (found)
      fn();
    else
      LogInfo("async", "AsyncImpl::_AsyncCallback, AsyncCall Canceled, Cookie=%u.", cookie);
  }

  IOLoop* m_loop;
  std::mutex m_lock;
  std::deque<uint32_t> m_pending;
  CookieMgr m_cookies;
};

Async::Async(IOLoop* loop) : m_impl(new AsyncImpl(loop ? loop : IOLoop::GetLoop())) {}
Async::~Async() {
  m_impl->Cancel();
  m_impl->Release();
}
int Async::AsyncCall(std::function<void()> fn) { return m_impl->AsyncCall(std::move(fn)); }
void Async::Cancel() { m_impl->Cancel(); }

}  // namespace orbsocket
