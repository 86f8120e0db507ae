// The entry points of the bridge library: the class objects of the server and client classes.
#include "CantixApiModule.h"

#include "CCantixApiCli.h"
#include "CCantixApiSender.h"
#include "CCantixApiSvr.h"

#include "CantixInterface_Common.h"

#include <atomic>

namespace cantixapi {
namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
std::atomic<bool> g_keepLoaded{false};

// One static factory per class; its references only lock the server.
template <class T>
class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
      return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++g_locks); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--g_locks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T;
    if (!object)
      return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory<CCantixApiSvr> g_serverFactory;
Factory<CCantixApiCli> g_clientFactory;

}  // namespace

void ObjectMade() {
  ++g_objects;
}
void ObjectGone() {
  --g_objects;
}
long LiveObjects() {
  return g_objects;
}
void KeepLoaded() {
  g_keepLoaded = true;
}

}  // namespace cantixapi

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (rclsid == CLSID_CantixApiSvr)
    return cantixapi::g_serverFactory.QueryInterface(riid, ppv);
  if (rclsid == CLSID_CantixApiCli)
    return cantixapi::g_clientFactory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The sender's thread runs this library's code, and a registered window class holds its procedure: once either
// exists the library stays.
extern "C" HRESULT DllCanUnloadNow() {
  return cantixapi::g_objects == 0 && cantixapi::g_locks == 0 && !cantixapi::g_keepLoaded && !CCantixApiSender::Made()
             ? S_OK
             : S_FALSE;
}
