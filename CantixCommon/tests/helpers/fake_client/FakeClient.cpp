// Serves the UI core class (one object per process) and the bridge's client and server classes, and lets the
// test read what they were asked.
#include "CantixInterface_Common.h"

#include <win/oleauto.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

std::atomic<long> g_udidCalls{0};
// A test can hold the device id's answer, to meet a caller while it is being asked.
std::mutex g_udidHoldLock;
std::condition_variable g_udidHoldChanged;
// Guarded by the lock above, as is the flag below, which is never set back to false.
bool g_udidHeld = false;
bool g_udidAsked = false;
std::atomic<long> g_lastCmdId{0};
std::wstring g_lastCmd;
std::atomic<long> g_objects{0};
int g_globalBlock = 42;

// Implements reference counting and interface queries for the interfaces listed. An object starts
// with no references, so whoever creates it must call AddRef before anything that may release it.
template <class... I>
class Object : public I... {
 public:
  Object() { ++g_objects; }
  virtual ~Object() { --g_objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    // The first interface always stands for IUnknown. COM compares IUnknown pointers to tell
    // objects apart, and with several bases a direct cast would be ambiguous.
    if (riid == IID_IUnknown)
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    ((riid == win::uuidof<I>() ? (*out = static_cast<I*>(this), 0) : 0), ...);
    if (!*out)
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, because the member no longer exists after the delete.
    ULONG n = --refs_;
    if (n == 0)
      delete this;
    return n;
  }
  ULONG Refs() const { return refs_; }

 private:
  using First = std::tuple_element_t<0, std::tuple<I...>>;
  std::atomic<ULONG> refs_{0};
};

// Answers IUnknown only, so a query for the shell host's interface fails.
struct IPlain : IUnknown {};
// Object compares requests with win::uuidof of its interfaces, so this one needs an id as well.
VOCORA_DECLARE_INTERFACE_IID(IPlain, "{0F0E0D0C-0B0A-0908-0706-050403020100}")

class ApiCli : public Object<ICantixApiCli> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WebPerform(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WebPerform2(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FakeAsyncXmlCmd(LONG id, BSTR command) override {
    g_lastCmdId = id;
    // A null BSTR is a valid empty string in COM, so it is stored as one.
    g_lastCmd = command ? command : L"";
    return S_OK;
  }
};

class ApiSvr : public Object<ICCantixApiSvr> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RollbackCmdLine(BSTR) override { return E_NOTIMPL; }
};

class HBHost : public Object<IHBHost> {
 public:
  HRESULT STDMETHODCALLTYPE FireHostEvent(LONG, void*) override { return S_OK; }
};

class LoginHost : public Object<ILoginHost> {
 public:
  HRESULT STDMETHODCALLTYPE ShowLogin() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnExit(LONG) override { return S_OK; }
};

// Makes a T and passes it out as IUnknown. The temporary reference brings the count to 1, the
// query to 2 and the Release back to 1, which belongs to the caller. If the query failed, the
// Release would delete the object.
template <class T>
HRESULT Hand(IUnknown** out) {
  if (!out)
    return E_POINTER;
  auto* obj = new T;
  obj->AddRef();
  HRESULT hr = obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  obj->Release();
  return hr;
}

class UICore : public Object<ICantixUICore> {
 public:
  HRESULT STDMETHODCALLTYPE GetGlobalInterface(void** out) override {
    *out = &g_globalBlock;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHBHost(IUnknown** out) override { return Hand<HBHost>(out); }
  HRESULT STDMETHODCALLTYPE GetApiSvr(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetApiCli(IUnknown** out) override { return Hand<ApiCli>(out); }
  HRESULT STDMETHODCALLTYPE GetLoginHost(IUnknown** out) override { return Hand<LoginHost>(out); }
  HRESULT STDMETHODCALLTYPE CheckPointer(void*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Nop() override { return S_OK; }
  // Hands out fixed values, not handles of existing windows. Two names share one value, and an
  // unknown name fails without writing the output.
  HRESULT STDMETHODCALLTYPE GetHwndByName(HWND* out, BSTR name, LONG) override {
    std::wstring n = name ? name : L"";
    if (n == L"MainWnd" || n == L"DaemonWnd")
      *out = reinterpret_cast<HWND>(0x1001);
    else if (n == L"RecordSongWnd")
      *out = reinterpret_cast<HWND>(0x1002);
    else
      return E_FAIL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetShellHost(IUnknown** out) override { return Hand<Object<IPlain>>(out); }
  HRESULT STDMETHODCALLTYPE GetUdid(BSTR* out) override {
    // Counted before the wait, so a test can see the call while it is still blocked.
    ++g_udidCalls;
    {
      std::unique_lock<std::mutex> hold(g_udidHoldLock);
      g_udidAsked = true;
      g_udidHoldChanged.notify_all();
      // The wait gives up the lock, which lets FakeClient_HoldUdid take it and clear the flag.
      // With nothing held it returns at once.
      g_udidHoldChanged.wait(hold, [] { return !g_udidHeld; });
    }
    *out = SysAllocString(L"1234567890123");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AlwaysFails() override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE GetNamedValue(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved() override { return E_NOTIMPL; }
};

// Made on the first request and shared from then on; it is never deleted.
UICore* g_core = nullptr;

class Factory : public IClassFactory {
 public:
  explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
  virtual ~Factory() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
      return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0)
      delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    // Aggregation would need an inner IUnknown of its own, which Object does not have.
    if (outer)
      return CLASS_E_NOAGGREGATION;
    if (clsid_ == CLSID_CantixUICore) {
      if (!g_core) {
        g_core = new UICore;
        // Without this reference the core would be deleted when the last client lets go, and
        // g_core would point to freed memory.
        g_core->AddRef();  // the process-wide object keeps one reference of its own
      }
      return g_core->QueryInterface(riid, out);
    }
    IUnknown* obj = nullptr;
    // The other branch can assume the server class, because DllGetClassObject turns away
    // everything but the three known ids.
    if (clsid_ == CLSID_CantixApiCli)
      obj = static_cast<ICantixApiCli*>(new ApiCli);
    else
      obj = static_cast<ICCantixApiSvr*>(new ApiSvr);
    // Holds the new object during the query; if the interface is not supported, the Release below
    // deletes it.
    obj->AddRef();
    HRESULT hr = obj->QueryInterface(riid, out);
    obj->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  *out = nullptr;
  // Decides on the class id before a factory is made, so a factory never holds an unknown id.
  if (clsid != CLSID_CantixUICore && clsid != CLSID_CantixApiCli && clsid != CLSID_CantixApiSvr)
    return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new Factory(clsid);
  f->AddRef();
  // On success the caller's reference keeps the factory alive past the Release; on failure that
  // Release deletes it.
  HRESULT hr = f->QueryInterface(riid, out);
  f->Release();
  return hr;
}

extern "C" HRESULT DllCanUnloadNow() {
  // S_FALSE tells COM to keep the library loaded, which preserves the shared core and the counters
  // between calls.
  return S_FALSE;
}

extern "C" long FakeClient_UdidCalls() {
  return g_udidCalls;
}
// Set it before the call that is to be held. Clearing it wakes the threads waiting in GetUdid.
extern "C" void FakeClient_HoldUdid(bool held) {
  std::lock_guard<std::mutex> hold(g_udidHoldLock);
  g_udidHeld = held;
  g_udidHoldChanged.notify_all();
}
// Returns at once if the id has been asked for at any time before, since the flag stays set.
extern "C" void FakeClient_WaitUntilUdidAsked() {
  std::unique_lock<std::mutex> hold(g_udidHoldLock);
  g_udidHoldChanged.wait(hold, [] { return g_udidAsked; });
}
// Includes the core's own reference: 0 means not created yet, and 1 means that no client holds it.
extern "C" long FakeClient_CoreRefs() {
  return g_core ? static_cast<long>(g_core->Refs()) : 0;
}
extern "C" long FakeClient_LastCmdId() {
  return g_lastCmdId;
}
// The pointer goes into the stored string, so copy the text before the next command replaces it.
extern "C" const wchar_t* FakeClient_LastCmd() {
  return g_lastCmd.c_str();
}
// Counts what derives from Object, including the shared core once it exists; class factories are
// not counted.
extern "C" long FakeClient_Objects() {
  return g_objects;
}
