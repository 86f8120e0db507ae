#pragma once
// Component services: GUID text forms, IUnknown and class factories, the per-thread COM initialisation count, the
// task allocator, class objects of in-process servers (by path, or through HKEY_CLASSES_ROOT\CLSID), the holders
// CComPtr / CComQIPtr and connection points. Automation (BSTR, VARIANT, IDispatch) is in win/oleauto.h, which
// this header includes at its end.
//
// Interfaces are C++ classes whose pure virtual members stand in declaration order for the vtable slots, so a
// plug-in built against these declarations serves any caller built against them. Every function here may be
// called from any thread.
#include <win/types.h>

#include <assert.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

typedef wchar_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef GUID* LPGUID;
typedef CLSID* LPCLSID;
typedef IID* LPIID;

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define STDAPICALLTYPE
#define PURE = 0
#define NOERROR 0

// HRESULT codes of the component services.
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define REGDB_E_READREGDB ((HRESULT)0x80040150L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define CONNECT_E_NOCONNECTION ((HRESULT)0x80040200L)
#define CONNECT_E_ADVISELIMIT ((HRESULT)0x80040201L)
#define CONNECT_E_CANNOTCONNECT ((HRESULT)0x80040202L)

// Class contexts. Only in-process servers are served here.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Apartment kinds of CoInitializeEx (recorded; calls are never marshalled).
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

// ---- GUIDs ----------------------------------------------------------------------------------------------------

namespace win {

namespace detail {
consteval int GuidHexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // Not a constant expression: a bad literal stops the build.
  return throw "bad hex digit in GUID literal", 0;
}
consteval uint32_t GuidHex(const char* s, int digits) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i)
    v = (v << 4) | static_cast<uint32_t>(GuidHexDigit(s[i]));
  return v;
}
}  // namespace detail

// A GUID from its registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", checked while compiling.
template <size_t N>
consteval GUID GuidFromLiteral(const char (&s)[N]) {
  static_assert(N == 39, "a GUID literal reads {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
    throw "bad GUID literal";
  GUID g{};
  g.Data1 = detail::GuidHex(s + 1, 8);
  g.Data2 = static_cast<uint16_t>(detail::GuidHex(s + 10, 4));
  g.Data3 = static_cast<uint16_t>(detail::GuidHex(s + 15, 4));
  g.Data4[0] = static_cast<uint8_t>(detail::GuidHex(s + 20, 2));
  g.Data4[1] = static_cast<uint8_t>(detail::GuidHex(s + 22, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<uint8_t>(detail::GuidHex(s + 25 + 2 * i, 2));
  return g;
}

// Tag through which win::uuidof finds an interface's IID by argument-dependent lookup, so interfaces in any
// namespace can declare theirs; a derived interface without a declaration of its own does not compile rather
// than silently answering its base's IID.
template <class I>
struct IidTag {};

template <class I>
constexpr const GUID& uuidof() {
  return VocoraIidOf(IidTag<I>{});
}

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or the same without braces, hex digits in any case; nothing
// else (no spaces, no trailing text). False leaves *out untouched.
bool ParseGuid(std::wstring_view text, GUID* out);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", uppercase hex.
std::wstring GuidToString(REFGUID guid);

}  // namespace win

// Defines a GUID constant from its numbers: VOCORA_DEFINE_GUID(CLSID_Foo, 0x12345678, 0x1234, 0x1234, 0x12, ...).
#define VOCORA_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define DEFINE_GUID VOCORA_DEFINE_GUID

// Gives interface I (declared before, in the current namespace) its IID: defines the constant IID_<I> and makes
// win::uuidof<I>() answer it. Text form as in the registry: VOCORA_DECLARE_INTERFACE_IID(IFoo, "{...}").
#define VOCORA_DECLARE_INTERFACE_IID(I, text)                   \
  inline constexpr GUID IID_##I = ::win::GuidFromLiteral(text); \
  constexpr const GUID& VocoraIidOf(::win::IidTag<I>) {         \
    return IID_##I;                                             \
  }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID IID_NULL = GUID_NULL;
inline constexpr GUID CLSID_NULL = GUID_NULL;

// Number of characters StringFromGUID2 writes, terminator included.
#define VOCORA_GUID_STRING_CHARS 39

// Writes the braced text form, uppercase; returns the characters written including the terminator, or 0 when
// cchMax is too small (nothing written then).
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Braced text form in memory of CoTaskMemAlloc, freed by the caller with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced text form only, hex in any case. A null text gives CLSID_NULL / IID_NULL. Bad text: CO_E_CLASSSTRING
// (CLSIDFromString), E_INVALIDARG (IIDFromString). No ProgIDs.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// A random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* pguid);

// ---- IUnknown and class factories -----------------------------------------------------------------------------

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
  STDMETHOD_(ULONG, AddRef)() = 0;
  STDMETHOD_(ULONG, Release)() = 0;
};
typedef IUnknown* LPUNKNOWN;
VOCORA_DECLARE_INTERFACE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}")

struct IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  STDMETHOD(LockServer)(BOOL fLock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;
VOCORA_DECLARE_INTERFACE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}")

// What an in-process server exports by name (extern "C"): DllGetClassObject and DllCanUnloadNow.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

// ---- initialisation and the task allocator --------------------------------------------------------------------

// Counted per thread: the first call on a thread gives S_OK, later ones S_FALSE, and each success needs one
// CoUninitialize. Asking for another apartment kind than the thread's gives RPC_E_CHANGED_MODE (not counted).
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---- in-process servers ---------------------------------------------------------------------------------------

struct COSERVERINFO;

// Loads a library as LoadLibraryW does. With bAutoFree the library is remembered, and CoFreeUnusedLibraries
// frees it once its DllCanUnloadNow answers S_OK; without it the caller frees it with CoFreeLibrary.
HINSTANCE CoLoadLibrary(LPOLESTR lpszLibName, BOOL bAutoFree);
void CoFreeLibrary(HINSTANCE hInst);
void CoFreeUnusedLibraries();

// The class object of an in-process server registered under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (the
// default value names the library, "Name.dll" standing for libName.so as LoadLibraryW reads it). The thread
// must be initialised (or some thread in the process in the multithreaded kind): else CO_E_NOTINITIALIZED.
// Not registered, or no in-process context asked: REGDB_E_CLASSNOTREG; library missing: CO_E_DLLNOTFOUND;
// no DllGetClassObject: CO_E_ERRORINDLL; otherwise the server's answer.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
// CoGetClassObject for IClassFactory, then CreateInstance(pUnkOuter, riid, ppv).
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

namespace win {
// The class object of a server library given by path, without the registry: loads it (kept loaded, freed by
// CoFreeUnusedLibraries when it can unload) and asks its exported DllGetClassObject. *ppv is null on failure.
// E_FAIL when the library or the export is missing, else the export's answer.
HRESULT GetClassObjectFromFile(const wchar_t* path, REFCLSID rclsid, REFIID riid, void** ppv);
}  // namespace win

// ---- holders --------------------------------------------------------------------------------------------------

// Holds one reference to a COM object. Not thread-safe itself; the object it holds may be.
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(T* other) noexcept : p(other) {  // NOLINT: converts like the holder it stands for
    if (p)
      p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* other) noexcept {
    if (other != p) {
      if (other)
        other->AddRef();
      T* old = p;
      p = other;
      if (old)
        old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = p;
      p = other.p;
      other.p = nullptr;
      if (old)
        old->Release();
    }
    return *this;
  }

  operator T*() const noexcept { return p; }
  T* operator->() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  // For out parameters: the holder must be empty, or the reference it held would leak.
  T** operator&() noexcept {
    assert(p == nullptr);
    return &p;
  }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(T* other) const noexcept { return p == other; }
  bool operator!=(T* other) const noexcept { return p != other; }

  void Release() noexcept {
    T* old = p;
    if (old) {
      p = nullptr;
      old->Release();
    }
  }
  // Takes over a reference without adding one.
  void Attach(T* other) noexcept {
    T* old = p;
    p = other;
    if (old && old != other)
      old->Release();
  }
  // Gives up the reference without releasing it.
  T* Detach() noexcept {
    T* old = p;
    p = nullptr;
    return old;
  }
  HRESULT CopyTo(T** out) const noexcept {
    if (!out)
      return E_POINTER;
    *out = p;
    if (p)
      p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!p)
      return E_POINTER;
    return p->QueryInterface(win::uuidof<Q>(), reinterpret_cast<void**>(out));
  }
  bool IsEqualObject(IUnknown* other) const noexcept;

  T* p = nullptr;
};

template <class T>
bool CComPtr<T>::IsEqualObject(IUnknown* other) const noexcept {
  if (!p && !other)
    return true;
  if (!p || !other)
    return false;
  CComPtr<IUnknown> a, b;
  p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
  other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
  return a.p == b.p;
}

// A CComPtr filled by QueryInterface of whatever it is given.
template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(T* other) noexcept : CComPtr<T>(other) {}  // NOLINT
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  CComQIPtr(IUnknown* unk) noexcept {  // NOLINT
    if (unk)
      unk->QueryInterface(win::uuidof<T>(), reinterpret_cast<void**>(&this->p));
  }
  template <class U>
  requires(!std::is_convertible_v<U*, T*>) CComQIPtr(const CComPtr<U>& other)
  noexcept : CComQIPtr(static_cast<IUnknown*>(other.p)) {}
  CComQIPtr& operator=(T* other) noexcept {
    CComPtr<T>::operator=(other);
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& other) noexcept {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* unk) noexcept {
    T* q = nullptr;
    if (unk)
      unk->QueryInterface(win::uuidof<T>(), reinterpret_cast<void**>(&q));
    this->Attach(q);
    return *this;
  }
};

// ---- connection points ----------------------------------------------------------------------------------------

struct IConnectionPoint;
struct IConnectionPointContainer;

typedef struct tagCONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

struct IEnumConnections : public IUnknown {
  STDMETHOD(Next)(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnections** ppEnum) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}")

struct IEnumConnectionPoints : public IUnknown {
  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}")

struct IConnectionPoint : public IUnknown {
  STDMETHOD(GetConnectionInterface)(IID* pIID) = 0;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) = 0;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  STDMETHOD(Unadvise)(DWORD dwCookie) = 0;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}")

struct IConnectionPointContainer : public IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) = 0;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}")

namespace win {

// One connection point of an event source, for its sinks of one outgoing interface. The event source owns it (a
// member) and answers FindConnectionPoint with it; its AddRef/Release go to the container, so a sink's hold on
// the point keeps the source alive. Advise keeps the sink's interface (queried for the point's IID) under a
// cookie that is never 0 and not reused. Sinks() gives a snapshot with references, so firing to them may run
// while a sink advises or unadvises (itself or another) from inside the call. Any thread.
class ConnectionPointImpl : public IConnectionPoint {
 public:
  // maxConnections 0: no limit; else Advise beyond it gives CONNECT_E_ADVISELIMIT.
  ConnectionPointImpl(IConnectionPointContainer* container, REFIID iid, size_t maxConnections = 0);
  ConnectionPointImpl(const ConnectionPointImpl&) = delete;
  ConnectionPointImpl& operator=(const ConnectionPointImpl&) = delete;
  virtual ~ConnectionPointImpl();

  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetConnectionInterface)(IID* pIID) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override;
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  STDMETHOD(Unadvise)(DWORD dwCookie) override;
  // Not offered: E_NOTIMPL.
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override;

  const IID& Iid() const { return iid_; }
  // The advised sinks (as queried for Iid()), in the order they were advised.
  std::vector<CComPtr<IUnknown>> Sinks() const;
  size_t Count() const;
  // Calls fn(I*) for every sink of the snapshot; I is the point's interface.
  template <class I, class F>
  void ForEachSink(F&& fn) const {
    for (const CComPtr<IUnknown>& sink : Sinks())
      fn(static_cast<I*>(static_cast<IUnknown*>(sink)));
  }
  // As ForEachSink, but a sink that was unadvised after the snapshot was taken (by an earlier sink's call, or
  // from another thread) is skipped, as event sources of the original platform do.
  template <class I, class F>
  void ForEachAdvisedSink(F&& fn) const {
    for (const auto& [cookie, sink] : SinksWithCookies())
      if (IsAdvised(cookie))
        fn(static_cast<I*>(static_cast<IUnknown*>(sink)));
  }
  // The snapshot with each sink's cookie.
  std::vector<std::pair<DWORD, CComPtr<IUnknown>>> SinksWithCookies() const;
  bool IsAdvised(DWORD cookie) const;
  // Drops every sink (the source is going away).
  void UnadviseAll();

 private:
  struct Connection {
    DWORD cookie;
    CComPtr<IUnknown> sink;
  };
  IConnectionPointContainer* const container_;
  const IID iid_;
  const size_t max_;
  mutable std::mutex lock_;
  std::vector<Connection> connections_;
  DWORD nextCookie_ = 1;
};

}  // namespace win

#include <win/oleauto.h>
