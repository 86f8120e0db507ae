// The module's custom control classes: the class factory handed out by DllGetClassObject, the module lock and
// the registration of each class in HKEY_CLASSES_ROOT.
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/NVSliderBar.h>
#include <CantixHBWrapper/ZLGif.h>
#include <CantixHBWrapper/ZLHBListView.h>
#include <CantixHBWrapper/ZLList.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/text.h>

#include <atomic>
#include <string>

namespace {

// Makes the control classes available through COM. DllGetClassObject() finds the CLSID in kClasses
// and hands out that row's Factory, whose CreateInstance() calls the row's create function.
// g_locks counts what holds the module loaded: factories in use and LockServer() calls raise it,
// and DllCanUnloadNow() agrees to unloading at 0. RegisterCustomControls() walks the same table to
// write the registry keys.
std::atomic<long> g_locks{0};

struct ClassEntry {
  const GUID* clsid;
  const wchar_t* name;
  HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
};

// Lookup and registration both run over this table, so a row here is what adds a class. Factories
// keep references to the rows, which must therefore live as long as the factories do.
const ClassEntry kClasses[] = {
    {&CLSID_CNVSliderBar, L"CNVSliderBar", &hbwrapper::CreateCustomInstance<CNVSliderBar>},
    {&CLSID_CZLGif, L"CZLGif", &hbwrapper::CreateCustomInstance<CZLGif>},
    {&CLSID_CZLHBListView, L"CZLHBListView", &hbwrapper::CreateCustomInstance<CZLHBListView>},
    {&CLSID_CZLList, L"CZLList", &hbwrapper::CreateCustomInstance<CZLList>},
};

class Factory : public IClassFactory {
 public:
  explicit Factory(const ClassEntry& entry) : entry_(entry) {}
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
  // Kept for the life of the module; a factory held by more than one caller locks the module.
  STDMETHODIMP_(ULONG) AddRef() override {
    // refs_ starts at 1 for the pointer kept in the factories array. The first client makes it 2
    // and locks the module, a second makes it 3 with no further lock, and the return to 1 unlocks;
    // nothing is deleted.
    long n = ++refs_;
    if (n == 2)
      hbwrapper::LockCustomModule(true);
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP_(ULONG) Release() override {
    long n = --refs_;
    if (n == 1)
      hbwrapper::LockCustomModule(false);
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return entry_.create(outer, riid, ppv);
  }
  // Each TRUE needs a matching FALSE, or the count stays above 0 and the module stays loaded.
  STDMETHODIMP LockServer(BOOL lock) override {
    hbwrapper::LockCustomModule(lock != FALSE);
    return S_OK;
  }

 private:
  const ClassEntry& entry_;
  std::atomic<long> refs_{1};
};

bool SetKey(const std::wstring& key, const wchar_t* valueName, const std::wstring& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // A null valueName sets the key's default value. The size is in bytes and includes the
  // terminator, so "Apartment" counts as 10 characters.
  LONG rc = RegSetValueExW(h, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

}  // namespace

namespace hbwrapper {

void LockCustomModule(bool lock) {
  if (lock)
    ++g_locks;
  else
    --g_locks;
}

HRESULT RegisterCustomControls() {
  HMODULE self = nullptr;
  // The address of g_locks lies in this module, so its handle comes back and not the host
  // program's. With the refcount flag there is no reference to free afterwards.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&g_locks), &self);
  wchar_t path[4096] = {};
  if (!self || !GetModuleFileNameW(self, path, 4096))
    return E_FAIL;
  for (const auto& c : kClasses) {
    std::wstring id = win::GuidToString(*c.clsid), name = c.name;
    // For CZLGif these are "CZLGif.CZLGif", "CZLGif.CZLGif.1" and "CZLGif Object".
    std::wstring progId = name + L"." + name, versioned = progId + L".1", description = name + L" Object";
    std::wstring key = L"CLSID\\" + id;
    // The chain stops at the first key that can't be written; classes handled before it stay
    // registered.
    bool ok = SetKey(key, nullptr, description) && SetKey(key + L"\\InprocServer32", nullptr, path) &&
              SetKey(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
              SetKey(key + L"\\ProgID", nullptr, versioned) &&
              SetKey(key + L"\\VersionIndependentProgID", nullptr, progId) &&
              SetKey(versioned, nullptr, description) && SetKey(versioned + L"\\CLSID", nullptr, id) &&
              SetKey(progId, nullptr, description) && SetKey(progId + L"\\CLSID", nullptr, id) &&
              SetKey(progId + L"\\CurVer", nullptr, versioned);
    if (!ok)
      return E_ACCESSDENIED;
  }
  return S_OK;
}

}  // namespace hbwrapper

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  static Factory* factories[std::size(kClasses)] = {};
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    if (*kClasses[i].clsid != clsid)
      continue;
    // Made on the first request and kept, so later requests for the class get the same factory.
    if (!factories[i])
      factories[i] = new Factory(kClasses[i]);
    return factories[i]->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_locks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return hbwrapper::RegisterCustomControls();
}
