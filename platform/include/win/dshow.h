#pragma once
// The media-graph base classes a source filter stands on: the non-delegating unknown and the object count of the
// module, the class-factory table with its DllGetClassObject / DllCanUnloadNow, the COM-server registration
// routine, a filter with its lock and its stopped/paused/running state, the abstract stream of an asynchronous
// reader and the reader filter itself (one output pin "Output" offering the media type it is given, whose
// IAsyncReader reads the stream synchronously), and the filter mapper that writes a filter under a category of
// HKEY_CLASSES_ROOT. No graph manager: a player reaches the pin through FindPin and reads it itself.
//
// Linked statically into each filter module (platform_dshow), so the object and lock counts are that module's
// own, as DllCanUnloadNow needs. Interfaces are declaration-ordered like every interface of win/com.h.
#include <win/com.h>
#include <win/sync.h>

#include <stdint.h>

#include <string>

typedef LONGLONG REFERENCE_TIME;

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)

// Merits as the filters of this system register them.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x200000

inline constexpr GUID MEDIATYPE_Stream = win::GuidFromLiteral("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID CLSID_LegacyAmFilterCategory = win::GuidFromLiteral("{083863F1-70DE-11D0-BD40-00A0C911CE86}");
inline constexpr GUID CLSID_FilterMapper2 = win::GuidFromLiteral("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
};

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType() : AM_MEDIA_TYPE{GUID_NULL, GUID_NULL} {}
  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  bool operator==(const CMediaType& other) const {
    return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype);
  }
};

// ---- interfaces -----------------------------------------------------------------------------------------------

struct IPin;
struct IMoniker;

struct IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IPersist, "{0000010C-0000-0000-C000-000000000046}")

struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() = 0;
  STDMETHOD(Pause)() = 0;
  STDMETHOD(Run)(REFERENCE_TIME tStart) = 0;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* state) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}")

struct IBaseFilter : public IMediaFilter {
  // The pin of that id (its name), with a reference added; VFW_E_NOT_FOUND otherwise.
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}")

struct IPin : public IUnknown {
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) = 0;
  // The pin's name in memory of CoTaskMemAlloc.
  STDMETHOD(QueryId)(LPWSTR* Id) = 0;
  // S_OK for the type the pin offers, S_FALSE otherwise.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}")

struct IAsyncReader : public IUnknown {
  // S_OK when all `lLength` bytes were read, S_FALSE when fewer were (the rest of the buffer is left alone).
  STDMETHOD(SyncRead)(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
  STDMETHOD(Length)(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
  // Between the two, reads of the stream give nothing, so a reader waiting on it can give up at once.
  STDMETHOD(BeginFlush)() = 0;
  STDMETHOD(EndFlush)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IAsyncReader, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}")

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGFILTER2 {
  DWORD dwVersion;  // 1: cPins and rgPins
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
};

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// Writes HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{filter} (or the instance name given): "FriendlyName",
// "CLSID", "Merit" (DWORD), and under "Pins\<name>" each pin's flags ("Rendered", "Output", "Zero", "Many"),
// "ConnectsToFilter", "ConnectsToPin" and its media types as "Types\<n>" with "MajorType" and "SubType".
// Registering again replaces the entry.
struct IFilterMapper2 : public IUnknown {
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
  STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                            LPCOLESTR szInstance, const REGFILTER2* prf2) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}")

// ---- base classes ---------------------------------------------------------------------------------------------

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_cs); }
  ~CCritSec() { DeleteCriticalSection(&m_cs); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
  ~CAutoLock() { m_lock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_lock;
};

// Counts the module's live objects (and class factories): DllCanUnloadNow answers S_OK only at 0.
class CBaseObject {
 public:
  explicit CBaseObject(LPCWSTR name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive();

 private:
  static LONG m_cObjects;
};

struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) = 0;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() = 0;
  STDMETHOD_(ULONG, NonDelegatingRelease)() = 0;
};

// An object that may be aggregated: its interfaces' IUnknown go to the owner (the outer unknown, or itself).
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCWSTR name, LPUNKNOWN pUnk);
  ~CUnknown() override = default;
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  // Deletes the object when the count reaches 0.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef = 0;

 private:
  // The object's own IUnknown: its non-delegating members under IUnknown's names.
  struct Inner final : public IUnknown {
    explicit Inner(CUnknown* self) : m_self(self) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_self->NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_self->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_self->NonDelegatingRelease(); }
    CUnknown* m_self;
  };
  Inner m_inner{this};
  LPUNKNOWN m_pUnknown;
};

// The IUnknown members of an interface a CUnknown implements, sent to its owner.
#define DECLARE_IUNKNOWN                                            \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {   \
    return GetOwner()->QueryInterface(riid, ppv);                   \
  }                                                                 \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Stores pUnk in *ppv with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
  LPCWSTR m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualGUID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// What a filter module's DllGetClassObject and DllCanUnloadNow do over its template table: a class factory for
// a class id of the table (CLASS_E_CLASSNOTAVAILABLE otherwise, E_NOINTERFACE for an interface other than
// IUnknown / IClassFactory, E_POINTER for a null out-pointer); S_FALSE while an object lives or a lock is held.
HRESULT DShowGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT DShowCanUnloadNow();

// HKEY_CLASSES_ROOT\CLSID\{clsid}: the description as default value, "<server type>" with the module path as
// default value and "ThreadingModel". Registering again replaces the values.
HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = L"Both", LPCWSTR szServerType = L"InprocServer32");
// Removes HKEY_CLASSES_ROOT\CLSID\{clsid} with everything below it; S_OK when it was not there.
HRESULT AMovieSetupUnregisterServer(CLSID clsServer);
// The system's filter mapper, which is in process here (no registration stands behind it): CLSID_FilterMapper2
// only, else REGDB_E_CLASSNOTREG.
HRESULT DShowCreateInstance(REFCLSID rclsid, REFIID riid, void** ppv);

class CBasePin;

// A filter: its state under the filter lock it is given, its class id, its pins by index (the derived class).
// The pins' reference counts are the filter's.
class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCWSTR name, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* state) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

 protected:
  FILTER_STATE m_State = State_Stopped;
  CCritSec* m_pLock;
  CLSID m_clsid;
};

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;

  const std::wstring& Name() const { return m_name; }
  // The type the pin offers at index `position`: S_OK, or VFW_E_NOT_FOUND past the last.
  virtual HRESULT GetMediaType(int position, CMediaType* pmt) = 0;

 protected:
  CBaseFilter* m_pFilter;
  CCritSec* m_pLock;

 private:
  std::wstring m_name;
  PIN_DIRECTION m_dir;
};

// The stream an asynchronous reader reads. The reader holds Lock() around each SetPointer and Read pair.
class CAsyncStream {
 public:
  virtual ~CAsyncStream() = default;
  virtual HRESULT SetPointer(LONGLONG llPos) = 0;
  // S_OK with the count in *pdwBytesRead, which may be short.
  virtual HRESULT Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL bAlign, LPDWORD pdwBytesRead) = 0;
  // The whole size; *pSizeAvailable (when given) what can be read now.
  virtual LONGLONG Size(LONGLONG* pSizeAvailable = nullptr) = 0;
  virtual DWORD Alignment() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// Synchronous reads of a stream with the flushing state of the reader.
class CAsyncIo {
 public:
  explicit CAsyncIo(CAsyncStream* pStream) : m_pStream(pStream) {}
  HRESULT SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer);
  HRESULT Length(LONGLONG* pllTotal, LONGLONG* pllAvailable);
  HRESULT BeginFlush();
  HRESULT EndFlush();
  bool IsFlushing() const { return __atomic_load_n(&m_bFlushing, __ATOMIC_ACQUIRE); }

 private:
  CAsyncStream* m_pStream;
  bool m_bFlushing = false;
};

class CAsyncReader;

class CAsyncOutputPin : public IAsyncReader, public CBasePin {
 public:
  CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;

  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  CAsyncReader* m_pReader;
  CAsyncIo* m_pIo;
};

// A source filter over a stream: one output pin "Output" offering m_mt.
class CAsyncReader : public CBaseFilter {
 public:
  CAsyncReader(LPCWSTR name, LPUNKNOWN pUnk, CAsyncStream* pStream, HRESULT* phr);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_OutputPin : nullptr; }
  const CMediaType* LoadType() const { return &m_mt; }
  // Whether the reader is between BeginFlush and EndFlush.
  bool IsFlushing() const { return m_Io.IsFlushing(); }

 protected:
  CCritSec m_csFilter;
  CAsyncIo m_Io;
  CAsyncOutputPin m_OutputPin;
  CMediaType m_mt;
};
