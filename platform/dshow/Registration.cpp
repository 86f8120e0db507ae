/*
 * Writes and removes the registry entries through which COM finds a server and filters are listed
 * by category, all below HKEY_CLASSES_ROOT. The AMovieSetup functions handle the server's own
 * CLSID key, while CFilterMapper2 keeps filter entries under a category's Instance key. Writes go
 * through Key, which remembers whether opening worked and returns that error from its setters, so
 * callers check only the writes. DShowCreateInstance builds the mapper directly, without looking
 * it up in the registry.
 */
#include <win/dshow.h>
#include <win/registry.h>

#include <new>
#include <string>

namespace {

std::wstring ClsidKey(REFCLSID clsid) {
  return L"CLSID\\" + win::GuidToString(clsid);
}

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Opens (makes) a key below HKEY_CLASSES_ROOT, closed when it goes.
class Key {
 public:
  Key(HKEY parent, const std::wstring& path) {
    // Missing parent keys are created on the way, so a deep path such as one ending in
    // \Pins\0\Types\0 needs no separate steps. A failure is only stored here and surfaces at the
    // first SetText or SetDword.
    m_status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
  }
  ~Key() {
    if (m_status == ERROR_SUCCESS)
      RegCloseKey(m_key);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LSTATUS Status() const { return m_status; }
  HKEY Handle() const { return m_key; }
  LSTATUS SetText(LPCWSTR name, const std::wstring& value) {
    if (m_status != ERROR_SUCCESS)
      return m_status;
    // REG_SZ data is measured in bytes with its terminator: "Both" takes (4 + 1) * 2 = 10 where
    // wchar_t is 2 bytes. A null name writes the key's default value.
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  LSTATUS SetDword(LPCWSTR name, DWORD value) {
    if (m_status != ERROR_SUCCESS)
      return m_status;
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }

 private:
  HKEY m_key = nullptr;
  LSTATUS m_status;
};

// Builds CLSID\{category}\Instance\{name}, using the filter's own id as the name when the instance
// is null or empty. The category must not be null; both callers put the legacy category in its
// place first. Registering and unregistering share this function, so they reach the same key only
// when given the same category and instance.
std::wstring InstanceKey(const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
  return ClsidKey(*category) + L"\\Instance\\" + (instance && *instance ? std::wstring(instance) : win::GuidToString(filter));
}

class CFilterMapper2 final : public IFilterMapper2 {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilterMapper2)) {
      *ppv = static_cast<IFilterMapper2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0)
      delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override {
    const CLSID* category = pclsidCategory ? pclsidCategory : &CLSID_LegacyAmFilterCategory;
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, InstanceKey(category, szInstance, Filter).c_str());
    // Removing an entry that does not exist is reported as a failure, unlike in
    // AMovieSetupUnregisterServer.
    return status == ERROR_FILE_NOT_FOUND ? HRESULT_FROM_WIN32(status) : FromStatus(status);
  }

  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override {
    if (!Name || !prf2)
      return E_POINTER;
    // The pin array is read in its version 1 layout, so other versions are refused. A null array
    // is fine as long as cPins is 0.
    if (prf2->dwVersion != 1 || (prf2->cPins > 0 && !prf2->rgPins))
      return E_INVALIDARG;
    if (ppMoniker)
      *ppMoniker = nullptr;  // no monikers here
    const CLSID* category = pclsidCategory ? pclsidCategory : &CLSID_LegacyAmFilterCategory;
    const std::wstring path = InstanceKey(category, szInstance, clsidFilter);
    // A new registration replaces the old one whole (pins that went away included).
    const LSTATUS gone = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // Nothing to delete is the normal case for a first registration; any other error stops here,
    // before new values could mix with old ones.
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND)
      return HRESULT_FROM_WIN32(gone);
    Key entry(HKEY_CLASSES_ROOT, path);
    LSTATUS status = entry.SetText(L"FriendlyName", Name);
    if (status == ERROR_SUCCESS)
      status = entry.SetText(L"CLSID", win::GuidToString(clsidFilter));
    if (status == ERROR_SUCCESS)
      status = entry.SetDword(L"Merit", prf2->dwMerit);
    // The status is part of both loop conditions, so the first failed write ends the whole
    // registration and becomes the result.
    for (ULONG i = 0; status == ERROR_SUCCESS && i < prf2->cPins; ++i) {
      const REGFILTERPINS& pin = prf2->rgPins[i];
      // Unnamed pins are keyed by index, so a second pin without a name goes to \Pins\1.
      Key key(HKEY_CLASSES_ROOT, path + L"\\Pins\\" + (pin.strName ? pin.strName : std::to_wstring(i)));
      status = key.SetDword(L"Rendered", pin.bRendered ? 1 : 0);
      if (status == ERROR_SUCCESS)
        status = key.SetDword(L"Output", pin.bOutput ? 1 : 0);
      if (status == ERROR_SUCCESS)
        status = key.SetDword(L"Zero", pin.bZero ? 1 : 0);
      if (status == ERROR_SUCCESS)
        status = key.SetDword(L"Many", pin.bMany ? 1 : 0);
      if (status == ERROR_SUCCESS)
        status = key.SetText(L"ConnectsToFilter", win::GuidToString(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL));
      if (status == ERROR_SUCCESS)
        status = key.SetText(L"ConnectsToPin", pin.strConnectsToPin ? pin.strConnectsToPin : L"");
      // A null type array counts as no types, whatever nMediaTypes says.
      for (UINT t = 0; status == ERROR_SUCCESS && t < pin.nMediaTypes && pin.lpMediaType; ++t) {
        // The pin part must be built exactly as for the pin's own key above, or the types would
        // land under a different pin. The first type of unnamed pin 1 goes to \Pins\1\Types\0.
        Key type(HKEY_CLASSES_ROOT, path + L"\\Pins\\" + (pin.strName ? pin.strName : std::to_wstring(i)) +
                                        L"\\Types\\" + std::to_wstring(t));
        const REGPINTYPES& mt = pin.lpMediaType[t];
        status = type.SetText(L"MajorType", win::GuidToString(mt.clsMajorType ? *mt.clsMajorType : GUID_NULL));
        if (status == ERROR_SUCCESS)
          status = type.SetText(L"SubType", win::GuidToString(mt.clsMinorType ? *mt.clsMinorType : GUID_NULL));
      }
    }
    return FromStatus(status);
  }

 private:
  ~CFilterMapper2() = default;
  volatile LONG m_cRef = 0;
};

}  // namespace

HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  if (!szDescription || !szFileName || !szServerType)
    return E_POINTER;
  Key server(HKEY_CLASSES_ROOT, ClsidKey(clsServer));
  LSTATUS status = server.SetText(nullptr, szDescription);
  if (status != ERROR_SUCCESS)
    return FromStatus(status);
  // The server type names the subkey, for instance InprocServer32, and its default value holds the
  // module's file name. The threading model is written only when one is given.
  Key inproc(HKEY_CLASSES_ROOT, ClsidKey(clsServer) + L"\\" + szServerType);
  status = inproc.SetText(nullptr, szFileName);
  if (status == ERROR_SUCCESS && szThreadingModel)
    status = inproc.SetText(L"ThreadingModel", szThreadingModel);
  return FromStatus(status);
}

HRESULT AMovieSetupUnregisterServer(CLSID clsServer) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey(clsServer).c_str());
  // A key that is already gone counts as success, so unregistering twice does no harm. The tree
  // delete takes the server type subkey along.
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

HRESULT DShowCreateInstance(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualGUID(rclsid, CLSID_FilterMapper2))
    return REGDB_E_CLASSNOTREG;
  CFilterMapper2* mapper = new (std::nothrow) CFilterMapper2();
  if (!mapper)
    return E_OUTOFMEMORY;
  // This reference keeps the mapper alive during the query. On success the count goes 1, 2, 1 and
  // the caller owns what is left; on failure the Release brings it to 0 and frees the mapper.
  mapper->AddRef();
  const HRESULT hr = mapper->QueryInterface(riid, ppv);
  mapper->Release();
  return hr;
}
