// The test plug-in: one counter class behind a class factory, with a count of live objects.
#include <atomic>
#include <string>

#include "ComPlugin.h"

namespace {

// Serves Counter objects through a static class factory. Callers reach a counter either by its
// vtable or by the dispatch members registered in its constructor, and both ways work on the same
// total. Two atomic counts, one of live objects and one of factory references and server locks,
// decide whether the library may be unloaded.
std::atomic<LONG> g_live{0};
std::atomic<LONG> g_locks{0};

class Counter : public win::SimpleDispatch<ICounter> {
 public:
  Counter() {
    ++g_live;
    // The result's type is set here and Add writes the new total straight into the VARIANT.
    AddMember(L"Add", kDispidAdd, DISPATCH_METHOD, {VT_I4}, [this](std::span<VARIANT> args, VARIANT* result) {
      result->vt = VT_I4;
      return Add(args[0].lVal, &result->lVal);
    });
    AddMember(L"Echo", kDispidEcho, DISPATCH_METHOD, {VT_BSTR}, [this](std::span<VARIANT> args, VARIANT* result) {
      result->vt = VT_BSTR;
      return Echo(args[0].bstrVal, &result->bstrVal);
    });
    AddMember(L"Total", kDispidTotal, DISPATCH_PROPERTYGET, {}, [this](std::span<VARIANT>, VARIANT* result) {
      result->vt = VT_I4;
      result->lVal = total_;
      return S_OK;
    });
    AddMember(L"Total", kDispidTotal, DISPATCH_PROPERTYPUT, {VT_I4}, [this](std::span<VARIANT> args, VARIANT*) {
      total_ = args[0].lVal;
      return S_OK;
    });
    // Join exists for dispatch callers only. The arguments come in the order of the type list, so
    // "a" and 3 give "a:3".
    AddMember(L"Join", kDispidJoin, DISPATCH_METHOD, {VT_BSTR, VT_I4}, [](std::span<VARIANT> args, VARIANT* result) {
      std::wstring text =
          std::wstring(args[0].bstrVal, SysStringLen(args[0].bstrVal)) + L":" + std::to_wstring(args[1].lVal);
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(text.c_str());
      return result->bstrVal ? S_OK : E_OUTOFMEMORY;
    });
  }
  ~Counter() override { --g_live; }

  STDMETHODIMP Add(LONG amount, LONG* total) override {
    if (!total)
      return E_POINTER;
    total_ += amount;
    *total = total_;
    return S_OK;
  }
  STDMETHODIMP Echo(BSTR text, BSTR* echoed) override {
    if (!echoed)
      return E_POINTER;
    // Detach gives the string up to the caller, who has to free it.
    CComBSTR out(L"echo:");
    out.AppendBSTR(text);
    *echoed = out.Detach();
    return S_OK;
  }

 private:
  LONG total_ = 0;
};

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
  // The factory is a static object; its references only keep the library loaded.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++g_locks); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--g_locks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // The smart pointer holds the object during QueryInterface; the reference that call adds on
    // success belongs to the caller.
    CComPtr<ICounter> counter(new Counter);
    return counter->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_Counter)
    return CLASS_E_CLASSNOTAVAILABLE;
  // The reference handed out counts in g_locks, so the library stays loaded until the caller
  // releases the factory.
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() {
  return g_live == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" LONG ComPluginLiveObjects() {
  return g_live;
}
