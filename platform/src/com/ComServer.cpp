// Class objects of in-process servers: by path, and through HKEY_CLASSES_ROOT\CLSID registrations.
#include <mutex>
#include <string>
#include <vector>

#include <win/com.h>
#include <win/module.h>
#include <win/ole.h>

#include "com/ComApartment.h"

#include <win/registry.h>

namespace win::detail {
HRESULT LocalClassObject(REFCLSID rclsid, REFIID riid, void** ppv);  // LocalServerClient.cpp
}

namespace {

// Libraries loaded with auto-free: each entry holds one load reference, given back by CoFreeUnusedLibraries when
// the library says it can unload.
struct AutoFreeLibraries {
  std::mutex lock;
  std::vector<HMODULE> modules;
};

AutoFreeLibraries& Libraries() {
  static AutoFreeLibraries* libs = new AutoFreeLibraries;  // outlives every static destructor that may release
  return *libs;
}

// Keeps one auto-free reference per library: a second load of the same library gives its extra reference back.
void RememberAutoFree(HMODULE module) {
  AutoFreeLibraries& libs = Libraries();
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(libs.lock);
    for (HMODULE m : libs.modules)
      known = known || m == module;
    if (!known)
      libs.modules.push_back(module);
  }
  if (known)
    FreeLibrary(module);
}

// Loads the library (auto-free), asks its DllGetClassObject. The call's own reference keeps the library loaded
// while the export runs, even if CoFreeUnusedLibraries runs meanwhile.
HRESULT ClassObjectFromLibrary(const wchar_t* path,
                               REFCLSID rclsid,
                               REFIID riid,
                               void** ppv,
                               HRESULT noLibrary,
                               HRESULT noExport) {
  HMODULE module = LoadLibraryW(path);
  if (!module)
    return noLibrary;
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!get) {
    FreeLibrary(module);
    return noExport;
  }
  HRESULT hr = get(rclsid, riid, ppv);
  if (FAILED(hr) && ppv)
    *ppv = nullptr;
  RememberAutoFree(module);
  return hr;
}

}  // namespace

namespace win::detail {

// The default text value of `subkey` under HKEY_CLASSES_ROOT; empty when there is none.
static std::wstring ClassesRootDefaultValue(const std::wstring& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  std::wstring path;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &got) == ERROR_SUCCESS)
      path.assign(buf.data());  // stops at the terminator, whether or not the value had one
  }
  RegCloseKey(key);
  return path;
}

// The default value of CLSID\{clsid}\<kind> (InprocServer32, LocalServer32) under HKEY_CLASSES_ROOT; empty when
// not registered.
std::wstring ClassServerValue(REFCLSID rclsid, const wchar_t* kind) {
  return ClassesRootDefaultValue(L"CLSID\\" + win::GuidToString(rclsid) + L"\\" + kind);
}

}  // namespace win::detail

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpclsid)
    return E_INVALIDARG;
  *lpclsid = GUID{};
  if (!lpszProgID || !*lpszProgID)
    return E_INVALIDARG;
  std::wstring text = win::detail::ClassesRootDefaultValue(std::wstring(lpszProgID) + L"\\CLSID");
  if (text.empty())
    return CO_E_CLASSSTRING;
  return CLSIDFromString(text.c_str(), lpclsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

namespace win {
HRESULT GetClassObjectFromFile(const wchar_t* path, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  return ClassObjectFromLibrary(path, rclsid, riid, ppv, E_FAIL, E_FAIL);
}
}  // namespace win

HINSTANCE CoLoadLibrary(LPOLESTR lpszLibName, BOOL bAutoFree) {
  // With auto-free the caller's reference becomes the remembered one (merged when the library is known).
  HMODULE module = LoadLibraryW(lpszLibName);
  if (module && bAutoFree)
    RememberAutoFree(module);
  return module;
}

void CoFreeLibrary(HINSTANCE hInst) {
  if (hInst)
    FreeLibrary(hInst);
}

void CoFreeUnusedLibraries() {
  AutoFreeLibraries& libs = Libraries();
  std::vector<HMODULE> unload;
  {
    std::lock_guard<std::mutex> hold(libs.lock);
    for (auto it = libs.modules.begin(); it != libs.modules.end();) {
      auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(*it, "DllCanUnloadNow"));
      if (canUnload && canUnload() == S_OK) {
        unload.push_back(*it);
        it = libs.modules.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HMODULE m : unload)
    FreeLibrary(m);
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (!win::detail::ComUsableOnThisThread())
    return CO_E_NOTINITIALIZED;
  std::wstring path =
      (dwClsContext & CLSCTX_INPROC_SERVER) ? win::detail::ClassServerValue(rclsid, L"InprocServer32") : std::wstring();
  if (!path.empty())
    return ClassObjectFromLibrary(path.c_str(), rclsid, riid, ppv, CO_E_DLLNOTFOUND, CO_E_ERRORINDLL);
  // No in-process server to use: another process of ours may serve the class.
  if (dwClsContext & CLSCTX_LOCAL_SERVER)
    return win::detail::LocalClassObject(rclsid, riid, ppv);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr))
    return hr;
  if (!factory)
    return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr))
    *ppv = nullptr;
  return hr;
}
