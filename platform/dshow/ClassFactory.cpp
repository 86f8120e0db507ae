/*
 * Hands out class factories for the classes in a template table and tells whether the module may
 * unload. DShowGetClassObject finds the entry for a class id and wraps it in a factory, whose
 * CreateInstance has that entry build the object. DShowCanUnloadNow agrees only when no server
 * lock is held and no CBaseObject, factories included, is alive.
 */
#include <win/dshow.h>

#include <new>

namespace {

LONG g_locks = 0;

// One per DllGetClassObject; counted among the module's objects while it lives.
class CClassFactory final : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* entry) : CBaseObject(L"Class factory"), m_entry(entry) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0)
      delete this;
    // The count comes from the local, since the members are gone once delete has run.
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // An outer unknown may ask for IUnknown only.
    if (pUnkOuter && !IsEqualGUID(riid, IID_IUnknown))
      return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* object = m_entry->CreateInstance(pUnkOuter, &hr);
    if (!object)
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // No reference has been taken here yet, so the object is deleted directly instead of
      // released.
      delete object;
      return hr;
    }
    // Held across the query, so a failed one frees the object.
    object->NonDelegatingAddRef();
    // The non-delegating calls act on the new object itself; the ordinary ones would go to the
    // outer unknown if there is one.
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock)
      InterlockedIncrement(&g_locks);
    else
      InterlockedDecrement(&g_locks);
    return S_OK;
  }

 private:
  ~CClassFactory() override = default;
  const CFactoryTemplate* m_entry;
  volatile LONG m_cRef = 0;
};

}  // namespace

HRESULT DShowGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // Checked before anything is allocated, so the query at the end cannot fail and strand a factory
  // whose count is still 0.
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory))
    return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (!templates[i].IsClassID(rclsid))
      continue;
    // The factory keeps this pointer into the table, so the table must outlive it.
    CClassFactory* factory = new (std::nothrow) CClassFactory(&templates[i]);
    if (!factory)
      return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DShowCanUnloadNow() {
  return __atomic_load_n(&g_locks, __ATOMIC_SEQ_CST) == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}
