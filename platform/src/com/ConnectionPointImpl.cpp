// One connection point: advised sinks under cookies, and a snapshot to fire to.
#include <win/com.h>

namespace win {

// Keeps the list of sinks advised for one interface and hands out copies of it. Advise and
// Unadvise change the list, while Sinks and SinksWithCookies copy it, so a caller can fire events
// without holding the lock. One mutex guards the list and the cookie counter, and sink code is
// kept out of that lock because it may re-enter this object. The object has no reference count of
// its own: its lifetime is that of the container it belongs to.
ConnectionPointImpl::ConnectionPointImpl(IConnectionPointContainer* container, REFIID iid, size_t maxConnections)
    : container_(container), iid_(iid), max_(maxConnections) {}

ConnectionPointImpl::~ConnectionPointImpl() = default;

STDMETHODIMP ConnectionPointImpl::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject)
    return E_POINTER;
  *ppvObject = nullptr;
  if (riid != IID_IUnknown && riid != IID_IConnectionPoint)
    return E_NOINTERFACE;
  *ppvObject = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ConnectionPointImpl::AddRef() {
  // Without a container there is nothing to count, so a constant 1 is returned and references have
  // no effect.
  return container_ ? container_->AddRef() : 1;
}

STDMETHODIMP_(ULONG) ConnectionPointImpl::Release() {
  return container_ ? container_->Release() : 1;
}

STDMETHODIMP ConnectionPointImpl::GetConnectionInterface(IID* pIID) {
  if (!pIID)
    return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

STDMETHODIMP ConnectionPointImpl::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC)
    return E_POINTER;
  *ppCPC = container_;
  if (!container_)
    return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

STDMETHODIMP ConnectionPointImpl::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie)
    return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink)
    return E_POINTER;
  CComPtr<IUnknown> sink;
  // Queried outside the lock: the sink's code may call back into this point.
  if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || !sink)
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> hold(lock_);
  // A maximum of 0 means no limit. The check and the insertion share one lock, so two threads
  // cannot both take the last place.
  if (max_ && connections_.size() >= max_)
    return CONNECT_E_ADVISELIMIT;
  DWORD cookie = nextCookie_++;
  // Cookie 0 is what Advise reports on failure, so the counter skips it: after 0xFFFFFFFF it wraps
  // to 0 and is set to 1.
  if (nextCookie_ == 0)
    nextCookie_ = 1;
  connections_.push_back(Connection{cookie, std::move(sink)});
  *pdwCookie = cookie;
  return S_OK;
}

STDMETHODIMP ConnectionPointImpl::Unadvise(DWORD dwCookie) {
  // Declared before the guard on purpose: locals are destroyed in reverse order, so the mutex is
  // unlocked first.
  CComPtr<IUnknown> gone;  // released after the lock is let go: the sink's destructor may call back
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->cookie == dwCookie) {
      gone = std::move(it->sink);
      connections_.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP ConnectionPointImpl::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum)
    *ppEnum = nullptr;
  return E_NOTIMPL;
}

std::vector<CComPtr<IUnknown>> ConnectionPointImpl::Sinks() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<CComPtr<IUnknown>> sinks;
  // Each copied pointer holds its own reference, so a sink stays alive for the caller even if it
  // is unadvised meanwhile.
  sinks.reserve(connections_.size());
  for (const Connection& c : connections_)
    sinks.push_back(c.sink);
  return sinks;
}

std::vector<std::pair<DWORD, CComPtr<IUnknown>>> ConnectionPointImpl::SinksWithCookies() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::pair<DWORD, CComPtr<IUnknown>>> sinks;
  sinks.reserve(connections_.size());
  for (const Connection& c : connections_)
    sinks.emplace_back(c.cookie, c.sink);
  return sinks;
}

bool ConnectionPointImpl::IsAdvised(DWORD cookie) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Connection& c : connections_)
    if (c.cookie == cookie)
      return true;
  return false;
}

size_t ConnectionPointImpl::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connections_.size();
}

void ConnectionPointImpl::UnadviseAll() {
  std::vector<Connection> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The swap empties the list under the lock; the sinks are released when the outer vector goes,
    // after the inner block has unlocked.
    gone.swap(connections_);
  }
}

}  // namespace win
