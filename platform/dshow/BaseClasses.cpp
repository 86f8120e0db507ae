/*
 * Supplies the COM groundwork for filters and pins: a module-wide count of live objects, reference
 * counting, interface lookup, filter state and pin queries. A lookup that a filter or pin cannot
 * answer falls through to CUnknown, which knows only IUnknown, and each hit goes through
 * GetInterface so that the caller receives a counted pointer. Filter methods that touch the state
 * or search the pins take the lock passed in at construction, while pins pass their reference
 * counting on to their filter.
 */
#include <win/dshow.h>

#include <cstring>

LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCWSTR) {
  InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject() {
  InterlockedDecrement(&m_cObjects);
}

LONG CBaseObject::ObjectsActive() {
  return __atomic_load_n(&m_cObjects, __ATOMIC_SEQ_CST);
}

// Without an outer unknown the object serves as its own, so m_pUnknown is never null.
CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN pUnk)
    : CBaseObject(name), m_pUnknown(pUnk ? pUnk : &m_inner) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // Returns m_inner rather than m_pUnknown, so that an aggregating outer object gets hold of this
  // object and not of itself.
  if (IsEqualGUID(riid, IID_IUnknown))
    return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) {
    // Kept above 0 while the destructor runs, so a QueryInterface/Release pair inside it does not delete twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  // Zero is kept for the call that destroyed the object; with 3 references left this returns 3.
  return static_cast<ULONG>(left > 1 ? left : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

// ---- filter ---------------------------------------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(name, pUnk), m_pLock(pLock), m_clsid(clsid) {}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer answers all
  // three.
  if (IsEqualGUID(riid, IID_IBaseFilter) || IsEqualGUID(riid, IID_IMediaFilter) || IsEqualGUID(riid, IID_IPersist))
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID)
    return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  m_State = State_Stopped;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME) {
  CAutoLock lock(m_pLock);
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  *state = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin)
    return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    // A hit comes back with a reference that the caller must release; a miss on all pins nulls the
    // output below.
    if (pin && pin->Name() == Id)
      return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
  }
  *ppPin = nullptr;
  return VFW_E_NOT_FOUND;
}

// ---- pin ------------------------------------------------------------------------------------------------------

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_pFilter(pFilter), m_pLock(pLock), m_name(pName ? pName : L""), m_dir(dir) {}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (IsEqualGUID(riid, IID_IPin))
    return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin lives as long as its filter.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
  // The pin's own m_cRef stays untouched, so releasing a pin never deletes the pin alone, but it
  // may drop the last reference to the filter.
  return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
  return m_pFilter->Release();
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir)
    return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (!Id)
    return E_POINTER;
  // The size is in bytes and includes the terminator: "Output" needs (6 + 1) * 2 = 14 where
  // wchar_t is 2 bytes. The caller frees the copy with CoTaskMemFree.
  const size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id)
    return E_OUTOFMEMORY;
  memcpy(*Id, m_name.c_str(), bytes);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt)
    return E_POINTER;
  CMediaType offered;
  // Any result other than S_OK ends the enumeration, so a derived pin must fail past its last
  // type. Only major type and subtype are compared; a differing format block does not cause a
  // refusal.
  for (int i = 0; GetMediaType(i, &offered) == S_OK; ++i) {
    if (IsEqualGUID(offered.majortype, pmt->majortype) && IsEqualGUID(offered.subtype, pmt->subtype))
      return S_OK;
  }
  return S_FALSE;
}
