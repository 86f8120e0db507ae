/*
 * Forwards IUnknown_QueryService through the module cache to the Shlwapi.dll table, which lists no
 * functions, so the call is logged and gives E_FAIL.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CShlwapiDll* CShlwapiDll::GetInstance() {
  return WrapperSingleton<CShlwapiDll>::Get();
}

LONG CShlwapiDll::Release() {
  return WrapperSingleton<CShlwapiDll>::Release();
}

HMODULE CShlwapiDll::GetModuleInstance() {
  return CommonModuleHandle();
}

HRESULT CShlwapiDll::IUnknown_QueryService(IUnknown* site, const GUID& service, const GUID& iid, void** out) {
  // out is not written on that path; test the result before using it.
  return Call<HRESULT, IUnknown*, GUID, GUID, void**>(L"Shlwapi.dll", Folder::kSystem, "IUnknown_QueryService", E_FAIL, site, service, iid, out);
}

}  // namespace melodex::sdk
