/*
 * Gives a timer that holds one callback at a time, built on the loop's delayed calls. Each arming
 * stores the callback under a new id and posts a delayed call carrying that id; when it fires,
 * _OnTimeout runs the callback only if the id is still the current one. Cancelling or re-arming
 * therefore leaves the old delayed call in place and just makes it stale.
 */
#include <mutex>

#include <orbSocket/Timer.h>
#include <orbSocket/Utils.h>

#include "Log.h"

namespace orbsocket {

// Arming, cancelling and firing meet under one small lock; the callback itself runs outside it.
class TimerImpl : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit TimerImpl(IOLoop* loop) : m_loop(loop) {}

  int SetTimeout(int delay, int repeat, std::function<void()> callback) {
    if (!callback)
      return -1;
    if (!m_loop) {
      LogInfo("timer", "TimerImpl::SetTimeout, m_loop is null.");
      return -1;
    }
    uint32_t id = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      id = m_ids.GetCookie();
      m_currentId = id;
      m_callback = std::move(callback);
    }
    // Keeps the implementation alive until the delayed call has fired, even if the Timer is gone
    // by then.
    RefPtr<TimerImpl> self(this);
    int ret = m_loop->DelayCall(delay, [self, id, repeat]() { self->_OnTimeout(id, repeat); });
    if (ret != 0) {
      LogInfo("timer", "SetTimeout, DelayCallSafe fail, ret=%d.", ret);
      // Nothing will fire for this arming: do not claim to be running.
      std::lock_guard<std::mutex> lock(m_lock);
      // Another thread may have armed the timer again meanwhile; its callback must stay.
      if (m_currentId == id) {
        m_currentId = 0;
        m_callback = nullptr;
      }
    }
    return ret;
  }

  bool IsRunning() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_currentId != 0 && m_callback;
  }

  void Cancel() {
    // Declared before the lock and so destroyed after it is released: the callback's captured
    // objects may call back into this timer as they go.
    std::function<void()> dropped;
    std::lock_guard<std::mutex> lock(m_lock);
    m_currentId = 0;
    dropped.swap(m_callback);
  }

 private:
  void _OnTimeout(uint32_t id, int repeat) {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // If id 7 was replaced by id 8, the call for 7 stops here and the callback waits for 8.
      if (id != m_currentId || !m_callback) {
        LogDebug("timer", "_OnTimeout, Canceled, id-old=%d, id-new=%d", static_cast<int>(id),
                 static_cast<int>(m_currentId));
        return;
      }
      // Empties the slot, so a one-shot timer already reads as not running inside its own
      // callback.
      callback.swap(m_callback);
    }
    // Re-armed before the call, so a callback that cancels or re-arms has the last word.
    if (repeat > 0)
      SetTimeout(repeat, repeat, callback);
    callback();
  }

  IOLoop* m_loop;
  mutable std::mutex m_lock;
  uint32_t m_currentId = 0;
  CookieMgr m_ids;
  std::function<void()> m_callback;
};

Timer::Timer(IOLoop* loop) : m_impl(new TimerImpl(loop ? loop : IOLoop::GetLoop())) {}
Timer::~Timer() {
  m_impl->Cancel();
  m_impl->Release();
}
int Timer::SetTimeout(int delay, int repeat, std::function<void()> callback) {
  return m_impl->SetTimeout(delay, repeat, std::move(callback));
}
bool Timer::IsRunning() const { return m_impl->IsRunning(); }
void Timer::Cancel() { m_impl->Cancel(); }

}  // namespace orbsocket
