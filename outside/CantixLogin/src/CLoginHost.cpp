// The login host: one object per creation, all of them writing into one process-wide record.
#include <CantixCommon/Log.h>
#include <CantixLogin/LoginHost.h>

#include <atomic>
#include <mutex>
#include <new>

#include "CantixInterface_Common.h"

namespace {

// Guards the whole record, so a reader never sees a new exit count with an old reason.
std::mutex g_recordLock;
CantixLoginRecord g_record{0, 0, -1};
std::atomic<long> g_objects{0};
// Counts references to the factory as well as LockServer calls.
std::atomic<long> g_locks{0};

// Starts with no references, so whoever creates one must AddRef before anything can Release it.
// The constructor and destructor keep the count of live hosts that DllCanUnloadNow reads.
class CLoginHost final : public ILoginHost {
 public:
  CLoginHost() { ++g_objects; }
  ~CLoginHost() { --g_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ILoginHost)
      return E_NOINTERFACE;
    *ppv = static_cast<ILoginHost*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because the member is gone after the delete. The atomic decrement lets just
    // one caller see 0.
    const ULONG left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }
  STDMETHODIMP ShowLogin() override {
    melodex::WriteLog(melodex::kLogInfo, L"CLoginHost::ShowLogin()");
    // Taken after the log call, so no log writing happens under the lock.
    std::lock_guard<std::mutex> hold(g_recordLock);
    ++g_record.showLoginCalls;
    return S_OK;
  }
  STDMETHODIMP OnExit(LONG reason) override {
    melodex::WriteLog(melodex::kLogInfo, L"CLoginHost::OnExit(), reason = %d", int(reason));
    std::lock_guard<std::mutex> hold(g_recordLock);
    ++g_record.exitCalls;
    g_record.lastExitReason = reason;
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_refs{0};
};

// One static object that is never deleted; its references only hold the library in memory.
class Factory final : public IClassFactory {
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
    // An allocation failure comes back as an HRESULT instead of an exception crossing the COM
    // boundary.
    CLoginHost* host = new (std::nothrow) CLoginHost;
    if (!host)
      return E_OUTOFMEMORY;
    // A temporary reference around the query. On success the count goes 1, 2, 1 and the caller
    // owns the last one; on an unsupported interface it goes 1, 0 and Release deletes the host.
    host->AddRef();
    const HRESULT hr = host->QueryInterface(riid, ppv);
    host->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

// Success hands out a factory reference, so g_locks stays above 0 until the caller releases it.
extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_CantixLoginHost)
    return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// Allows unloading only with no live host, factory reference or server lock.
extern "C" HRESULT DllCanUnloadNow() {
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" void CantixLogin_GetRecord(CantixLoginRecord* record) {
  if (!record)
    return;
  std::lock_guard<std::mutex> hold(g_recordLock);
  *record = g_record;
}
