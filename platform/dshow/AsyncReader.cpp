/*
 * Serves byte-range reads from a stream through the output pin of a source filter. The pin answers
 * IAsyncReader and forwards reads, length queries and flushes to CAsyncIo, which does the locking
 * and positioning on the stream. CAsyncReader holds both as members and gives the pin the address
 * of its CAsyncIo.
 */
#include <win/dshow.h>

HRESULT CAsyncIo::SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer) {
  // A null buffer is accepted for a zero-length read. A negative length is refused next, before
  // the cast to DWORD could turn it into a huge count.
  if (!pBuffer && lLength > 0)
    return E_POINTER;
  if (lLength < 0)
    return E_INVALIDARG;
  DWORD got = 0;
  // Seek and read share one lock, because another thread's seek between them would make this read
  // start at the wrong place.
  m_pStream->Lock();
  HRESULT hr = m_pStream->SetPointer(llPos);
  if (SUCCEEDED(hr))
    hr = m_pStream->Read(pBuffer, static_cast<DWORD>(lLength), FALSE, &got);
  m_pStream->Unlock();
  if (FAILED(hr))
    return hr;
  // A short read still counts as success: if 100 bytes are wanted and Read yields 40, the result
  // is S_FALSE.
  return got == static_cast<DWORD>(lLength) ? S_OK : S_FALSE;
}

HRESULT CAsyncIo::Length(LONGLONG* pllTotal, LONGLONG* pllAvailable) {
  if (!pllTotal || !pllAvailable)
    return E_POINTER;
  *pllTotal = m_pStream->Size(pllAvailable);
  return S_OK;
}

HRESULT CAsyncIo::BeginFlush() {
  __atomic_store_n(&m_bFlushing, true, __ATOMIC_RELEASE);
  return S_OK;
}

HRESULT CAsyncIo::EndFlush() {
  __atomic_store_n(&m_bFlushing, false, __ATOMIC_RELEASE);
  return S_OK;
}

CAsyncOutputPin::CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock)
    : CBasePin(L"Async output pin", pReader, pLock, phr, L"Output", PINDIR_OUTPUT), m_pReader(pReader), m_pIo(pIo) {}

STDMETHODIMP CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (IsEqualGUID(riid, IID_IAsyncReader))
    return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (!pmt)
    return E_POINTER;
  // Position 0 is the only type, so the loop in CBasePin::QueryAccept ends at position 1.
  if (position != 0)
    return VFW_E_NOT_FOUND;
  *pmt = *m_pReader->LoadType();
  return S_OK;
}

STDMETHODIMP CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  return m_pIo->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  return m_pIo->Length(pTotal, pAvailable);
}

STDMETHODIMP CAsyncOutputPin::BeginFlush() {
  return m_pIo->BeginFlush();
}

STDMETHODIMP CAsyncOutputPin::EndFlush() {
  return m_pIo->EndFlush();
}

// The class id is the derived filter's to set; the stream is only stored here (it may not be built yet).
CAsyncReader::CAsyncReader(LPCWSTR name, LPUNKNOWN pUnk, CAsyncStream* pStream, HRESULT* phr)
    : CBaseFilter(name, pUnk, &m_csFilter, GUID_NULL), m_Io(pStream), m_OutputPin(phr, this, &m_Io, &m_csFilter) {}
