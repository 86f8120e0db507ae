// The module's entry points: the one-template class-factory table and its DllGetClassObject / DllCanUnloadNow,
// and the registration as a COM class and as a filter of the legacy category (the player does not use it).
#include <win/dshow.h>
#include <win/module.h>

#include "src/CNetStreamSource.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};

// The four flags say that the pin is not rendered, is an output, and exists exactly once: neither
// zero nor many instances are allowed.
const AMOVIESETUP_PIN kPins[] = {
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, kPinTypes},
};

// The low merit makes the graph builder try filters of normal merit before this one.
const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_NetStreamSource, L"Net Stream Source", MERIT_UNLIKELY, 1, kPins};

const CFactoryTemplate g_Templates[] = {
    {L"Net Stream Source", &CLSID_NetStreamSource, &CNetStreamSource::CreateInstance, nullptr, &kSetupFilter},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// An address inside this module, to find its own file.
const char kSelf = 0;

// Registers the COM class first and the filter entry second, and unregisters in the opposite
// order. Each step runs only if the one before succeeded, so the first failure is returned and a
// failed filter removal leaves the class registered.
HRESULT RegisterAll(BOOL bRegister) {
  wchar_t path[MAX_PATH] = {};
  HMODULE self = nullptr;
  // Looks the module up by an address inside it, so the path is this library's and not the host
  // program's. The reference count is left unchanged, so there is no handle to free.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&kSelf), &self) ||
      GetModuleFileNameW(self, path, MAX_PATH) == 0) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  CoInitialize(nullptr);
  HRESULT hr = S_OK;
  if (bRegister)
    hr = AMovieSetupRegisterServer(CLSID_NetStreamSource, L"Net Stream Source", path, L"Both", L"InprocServer32");
  if (SUCCEEDED(hr)) {
    IFilterMapper2* mapper = nullptr;
    hr = DShowCreateInstance(CLSID_FilterMapper2, IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
      if (bRegister) {
        // Version 1 of the structure takes the pin list in the form the setup table already has.
        const REGFILTER2 rf2 = {1, kSetupFilter.dwMerit, kSetupFilter.nPins, kSetupFilter.lpPin};
        hr = mapper->RegisterFilter(CLSID_NetStreamSource, L"Net Stream Source", nullptr,
                                    &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
      } else {
        hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_NetStreamSource);
      }
      // Released before CoUninitialize, since an interface pointer must not outlive the thread's
      // COM initialization.
      mapper->Release();
    }
    if (SUCCEEDED(hr) && !bRegister)
      hr = AMovieSetupUnregisterServer(CLSID_NetStreamSource);
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  return hr;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return DShowGetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
  return DShowCanUnloadNow();
}

STDAPI DllRegisterServer() {
  return RegisterAll(TRUE);
}

STDAPI DllUnregisterServer() {
  return RegisterAll(FALSE);
}
