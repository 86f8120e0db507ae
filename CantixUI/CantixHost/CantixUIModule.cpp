// The client library's COM entry points and its object map. The avatar-editor classes take the first ten
// entries when they arrive; the core's classes follow them.
#include "CantixHost/CantixUIModule.h"

#include <CantixCommon/Log.h>
#include <HBHost/CantixUIGuids.h>
#include <win/module.h>
#include <win/registry.h>

#include <array>
#include <new>
#include <utility>

#include "CantixHost/CCantixUICore.h"
#include "CantixHost/CHBHost.h"
#include "Shell/CShellHost.h"

#ifndef SELFREG_E_CLASS
#define SELFREG_E_CLASS ((HRESULT)0x80040201L)
#endif

namespace {

typedef HRESULT (*CreateFn)(REFIID riid, void** ppv);

// Each creation leads to the same object; QueryInterface counts the reference the caller receives.
HRESULT CreateCore(REFIID riid, void** ppv) {
  return CCantixUICore::Instance()->QueryInterface(riid, ppv);
}

// A new object of a class whose count starts at 0.
template <class T>
HRESULT CreateNew(REFIID riid, void** ppv) {
  // With nothrow a failed allocation is a null pointer, answered by an error code instead of an
  // exception leaving the COM call.
  T* object = new (std::nothrow) T;
  if (!object)
    return E_OUTOFMEMORY;
  // This temporary reference keeps the object alive during the query. On success the count goes 0,
  // 1, 2 and back to 1, the caller's; on failure the Release below takes it from 1 to 0 and
  // deletes the object.
  object->AddRef();
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

struct ObjectEntry {
  const GUID* clsid;
  const wchar_t* progId;
  const wchar_t* description;
  CreateFn create;
};

// The one place to add a class: the factories, the lookup and both registration functions run over
// this array. An entry and its factory share the same index.
const ObjectEntry kObjectMap[] = {
    {&CLSID_CantixUICore, kProgIdCantixUICore, L"CantixUICore Class", &CreateCore},
    {&CLSID_CantixHBHost, kProgIdCantixHBHost, L"HBHost Class", &CreateNew<CHBHost>},
    {&CLSID_CantixShellHost, kProgIdCantixShellHost, L"ShellHost Class", &CreateNew<CShellHost>},
};

// One class object per entry; its references only lock the server.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(size_t entry) : m_entry(&kObjectMap[entry]) {}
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
  // Fixed answers, not counts: the factories are static and never deleted, so callers just need to
  // see a value above 0.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // The classes cannot be part of an outer object, so an outer pointer is refused before
    // anything is made.
    if (outer)
      return CLASS_E_NOAGGREGATION;
    return m_entry->create(riid, ppv);
  }
  // Nothing to count, since DllCanUnloadNow refuses every unload.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  const ObjectEntry* const m_entry;
};

// Expands the indexes into one constructor call per entry: three entries give ClassFactory(0),
// ClassFactory(1) and ClassFactory(2). The array cannot be filled later, as a ClassFactory has no
// default constructor and its entry pointer is const.
template <size_t... I>
std::array<ClassFactory, sizeof...(I)> MakeFactories(std::index_sequence<I...>) {
  return {ClassFactory(I)...};
}
std::array<ClassFactory, std::size(kObjectMap)> g_factories =
    MakeFactories(std::make_index_sequence<std::size(kObjectMap)>());

std::wstring ClassKey(const ObjectEntry& entry) {
  return L"CLSID\\" + win::GuidToString(*entry.clsid);
}

// Opens the key or creates it, so registering again overwrites the old text. A null name writes
// the key's default value. The size includes the closing null: "Apartment" is stored as 10 wide
// characters.
bool SetText(HKEY parent, const std::wstring& subKey, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LSTATUS rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    DWORD((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

// An address inside this library, to find its file by.
const char kInThisLibrary = 0;

std::wstring CantixUIFile() {
  HMODULE self = nullptr;
  // The first flag makes the call read its argument as an address instead of a name; the second
  // leaves the module's count alone, so there is no FreeLibrary to match.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&kInThisLibrary), &self))
    return {};
  wchar_t path[4096];
  const DWORD n = GetModuleFileNameW(self, path, DWORD(std::size(path)));
  // A path that does not fit returns the buffer's full size, so n equal to 4096 means a cut-off
  // path and gives an empty string, as does 0.
  return n && n < std::size(path) ? std::wstring(path, n) : std::wstring();
}

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < std::size(kObjectMap); ++i) {
    // Compares the GUIDs themselves, not their addresses, as the caller passes its own copy.
    if (*kObjectMap[i].clsid != rclsid)
      continue;
    return g_factories[i].QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The library holds the process's UI core and hosts: it stays.
extern "C" HRESULT DllCanUnloadNow() {
  return S_FALSE;
}

// Every entry of the map: HKEY_CLASSES_ROOT\CLSID\{clsid} with its InprocServer32 (this file) and ProgID, and
// HKEY_CLASSES_ROOT\<ProgID>\CLSID.
extern "C" HRESULT DllRegisterServer() {
  const std::wstring file = CantixUIFile();
  // Checked before the first write, so no class is registered with an empty file name.
  if (file.empty())
    return SELFREG_E_CLASS;
  for (const ObjectEntry& entry : kObjectMap) {
    const std::wstring key = ClassKey(entry);
    const std::wstring clsid = win::GuidToString(*entry.clsid);
    // The chain stops at the first write that fails, and the whole registration then reports
    // failure.
    if (!SetText(HKEY_CLASSES_ROOT, key, nullptr, entry.description) ||
        !SetText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, file) ||
        !SetText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") ||
        !SetText(HKEY_CLASSES_ROOT, key + L"\\ProgID", nullptr, entry.progId) ||
        !SetText(HKEY_CLASSES_ROOT, entry.progId, nullptr, entry.description) ||
        !SetText(HKEY_CLASSES_ROOT, std::wstring(entry.progId) + L"\\CLSID", nullptr, clsid)) {
      melodex::WriteLog(melodex::kLogError, L"DllRegisterServer, %s not registered", clsid.c_str());
      return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

extern "C" HRESULT DllUnregisterServer() {
  for (const ObjectEntry& entry : kObjectMap) {
    // Removes the key with everything below it, InprocServer32 and ProgID included. The results
    // are not looked at, so unregistering twice still gives S_OK.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(entry).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.progId);
  }
  return S_OK;
}
