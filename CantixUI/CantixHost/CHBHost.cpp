/*
 * Carries host events to the sinks advised on its connection point and lives by its COM reference
 * count. A window gets the container through QueryInterface, finds the point for _IHBHostEvents
 * and advises its sink there; FireHostEvent then calls the sinks. The count starts at 0, so a
 * creator must take a reference before anything releases one.
 */
#include "CantixHost/CHBHost.h"

namespace {
std::atomic<long> g_objects{0};
}

CHBHost::CHBHost() : m_point(this, IID__IHBHostEvents) {
  ++g_objects;
}

CHBHost::~CHBHost() {
  m_point.UnadviseAll();
  --g_objects;
}

long CHBHost::Objects() {
  return g_objects;
}

STDMETHODIMP CHBHost::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IHBHost)
    *ppv = static_cast<IHBHost*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CHBHost::AddRef() {
  return ++m_refs;
}

STDMETHODIMP_(ULONG) CHBHost::Release() {
  // Kept in a local because m_refs no longer exists after the delete.
  const ULONG left = --m_refs;
  if (left == 0)
    delete this;
  return left;
}

STDMETHODIMP CHBHost::FireHostEvent(LONG eventId, void* data) {
  // Held for the delivery: a sink may drop the last reference of whoever fired.
  AddRef();
  m_point.ForEachAdvisedSink<_IHBHostEvents>([&](_IHBHostEvents* sink) { sink->OnHBHostEvent(eventId, data); });
  Release();
  return S_OK;
}

STDMETHODIMP CHBHost::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum)
    *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CHBHost::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP)
    return E_POINTER;
  *ppCP = nullptr;
  if (riid != IID__IHBHostEvents)
    return CONNECT_E_NOCONNECTION;
  *ppCP = &m_point;
  m_point.AddRef();
  return S_OK;
}
