// The module's entry points, as every in-process server of the system offers them.
#include <win/com.h>

#include <VocoraBS/VocoraBS.h>

#include "src/CMiscClassFactory.h"
#include "src/ModuleCount.h"
#include "src/Registration.h"

#define VOCORABS_EXPORT extern "C" __attribute__((visibility("default")))

VOCORABS_EXPORT HRESULT DllCanUnloadNow() {
  return vocorabs::ModuleCount() == 0 ? S_OK : S_FALSE;
}

VOCORABS_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_Misc)
    return CLASS_E_CLASSNOTAVAILABLE;
  return vocorabs::CMiscClassFactory::Instance().QueryInterface(riid, ppv);
}

VOCORABS_EXPORT HRESULT DllRegisterServer() {
  HRESULT hr = vocorabs::RegisterServer();
  if (FAILED(hr))
    vocorabs::UnregisterServer();
  return hr;
}

VOCORABS_EXPORT HRESULT DllUnregisterServer() {
  return vocorabs::UnregisterServer();
}

// "user" (any case) asks for the current user's classes, which the platform's HKEY_CLASSES_ROOT already is: the
// same keys are written either way.
VOCORABS_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR) {
  return bInstall ? DllRegisterServer() : DllUnregisterServer();
}
