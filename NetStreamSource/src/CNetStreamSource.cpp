/*
 * Joins the DirectShow reader base to the stream member. Filter state changes go to CAsyncReader
 * under the filter lock, while the receiver calls go straight to m_Stream, so starting a download
 * and running the graph are independent steps. The base pulls its data from the same m_Stream,
 * whose address it gets at construction.
 */
#include "src/CNetStreamSource.h"

#include <new>

CUnknown* CNetStreamSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CNetStreamSource* filter = new (std::nothrow) CNetStreamSource(pUnk, phr);
  if (!filter && phr)
    *phr = E_OUTOFMEMORY;
  return filter;
}

// The base is constructed before m_Stream, so its constructor may keep the pointer but must not
// call through it.
CNetStreamSource::CNetStreamSource(LPUNKNOWN pUnk, HRESULT* phr)
    : CAsyncReader(L"Net Stream Source", pUnk, &m_Stream, phr), m_Stream(this) {
  // The media type offered is a plain byte stream with no subtype, matching the pin type in the
  // registration table.
  m_clsid = CLSID_NetStreamSource;
  m_mt.SetType(&MEDIATYPE_Stream);
  m_mt.SetSubtype(&MEDIASUBTYPE_NULL);
}

// The stream goes first (it stops its download), then the reader.
CNetStreamSource::~CNetStreamSource() = default;

STDMETHODIMP CNetStreamSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // The private interface is answered here; every other id goes to the base.
  if (IsEqualGUID(riid, IID_INetReceiver))
    return GetInterface(static_cast<INetReceiver*>(this), ppv);
  return CAsyncReader::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CNetStreamSource::Stop() {
  CAutoLock lock(m_pLock);
  return CAsyncReader::Stop();
}

STDMETHODIMP CNetStreamSource::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Paused)
    return S_OK;
  return CAsyncReader::Pause();
}

STDMETHODIMP CNetStreamSource::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  return CAsyncReader::Run(tStart);
}

STDMETHODIMP CNetStreamSource::StartReceiving(std::wstring url) {
  return m_Stream.StartStreaming(std::move(url));
}

STDMETHODIMP CNetStreamSource::StopReceiving() {
  m_Stream.StopStreaming();
  return S_OK;
}

STDMETHODIMP_(int64_t) CNetStreamSource::GetTotalSize() {
  return m_Stream.GetTotalSize();
}

STDMETHODIMP_(int64_t) CNetStreamSource::GetReceivedSize() {
  return m_Stream.GetReceivedSize();
}

STDMETHODIMP CNetStreamSource::NotifyGraphFailed() {
  return S_OK;
}

STDMETHODIMP CNetStreamSource::SetDelegate(INetReceiverDelegate* delegate) {
  return m_Stream.SetDelegate(delegate);
}

STDMETHODIMP CNetStreamSource::RemoveDelegate(INetReceiverDelegate* delegate) {
  return m_Stream.RemoveDelegate(delegate);
}
