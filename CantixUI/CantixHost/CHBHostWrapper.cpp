#include <CantixCommon/Log.h>
#include <HBHost/CHBHostWrapper.h>

#include <atomic>
#include <mutex>

// The COM face of a wrapper: held by the host's connection point (and by a delivery in progress), so it may
// outlive the window; it forwards only while the window is attached.
class CHBHostWrapper::Sink final : public _IHBHostEvents {
 public:
  explicit Sink(CHBHostWrapper* owner) : m_owner(owner) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID__IHBHostEvents)
      return E_NOINTERFACE;
    *ppv = static_cast<_IHBHostEvents*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }
  STDMETHODIMP_(int) OnHBHostEvent(LONG eventId, void* data) override {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_owner ? m_owner->OnHBHostEvent(eventId, data) : 0;
  }
  // Waits for a delivery on another thread; one on this thread (the window destroyed from its own handler)
  // finds the owner gone when it returns.
  void Detach() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_owner = nullptr;
  }

 private:
  std::atomic<ULONG> m_refs{0};
  std::recursive_mutex m_lock;
  CHBHostWrapper* m_owner;
};

CHBHostWrapper::CHBHostWrapper() {
  if (FAILED(GetIHBHost(&m_pHost.p)) || !m_pHost) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"HBHostWrapper", __LINE__,
                      L"SUCCEEDED(GetIHBHost(&m_pHost)) && m_pHost");
    m_pHost.Release();
    return;
  }
  CComQIPtr<IConnectionPointContainer> container(static_cast<IUnknown*>(m_pHost.p));
  CComPtr<IConnectionPoint> point;
  if (!container || FAILED(container->FindConnectionPoint(IID__IHBHostEvents, &point)))
    return;
  m_pSink = new Sink(this);
  m_pSink->AddRef();
  if (FAILED(point->Advise(static_cast<_IHBHostEvents*>(m_pSink), &m_dwCookie)))
    m_dwCookie = 0;
}

CHBHostWrapper::~CHBHostWrapper() {
  if (!m_pSink)
    return;
  m_pSink->Detach();
  if (m_dwCookie && m_pHost) {
    CComQIPtr<IConnectionPointContainer> container(static_cast<IUnknown*>(m_pHost.p));
    CComPtr<IConnectionPoint> point;
    if (container && SUCCEEDED(container->FindConnectionPoint(IID__IHBHostEvents, &point)))
      point->Unadvise(m_dwCookie);
  }
  m_pSink->Release();
}

int CHBHostWrapper::OnHBHostEvent(long, void*) {
  return 0;
}
