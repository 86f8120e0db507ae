/*
 * Routes process and module queries through the module cache to the functions that melodex::sysdll
 * registers under PSAPI.dll.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CPsApiDll* CPsApiDll::GetInstance() {
  return WrapperSingleton<CPsApiDll>::Get();
}

LONG CPsApiDll::Release() {
  return WrapperSingleton<CPsApiDll>::Release();
}

HMODULE CPsApiDll::GetModuleInstance() {
  return CommonModuleHandle();
}

BOOL CPsApiDll::EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed) {
  // The listed types form the function pointer type that the looked-up address is cast to. They
  // must match the target's parameters in order and width, because the compiler cannot check them
  // against it.
  return Call<BOOL, HANDLE, HMODULE*, DWORD, LPDWORD>(L"PSAPI.dll", Folder::kSystem, "EnumProcessModules", static_cast<BOOL>(FALSE), process, modules, cb, needed);
}

BOOL CPsApiDll::EnumProcesses(DWORD* ids, DWORD cb, LPDWORD returned) {
  return Call<BOOL, DWORD*, DWORD, LPDWORD>(L"PSAPI.dll", Folder::kSystem, "EnumProcesses", static_cast<BOOL>(FALSE), ids, cb, returned);
}

DWORD CPsApiDll::GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  // The fallback 0 is also the platform function's own failure result, so callers need only one
  // check for both cases.
  return Call<DWORD, HANDLE, HMODULE, LPWSTR, DWORD>(L"PSAPI.dll", Folder::kSystem, "GetModuleFileNameExW", static_cast<DWORD>(0), process, module, name, size);
}

DWORD CPsApiDll::GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  return Call<DWORD, HANDLE, HMODULE, LPWSTR, DWORD>(L"PSAPI.dll", Folder::kSystem, "GetModuleBaseNameW", static_cast<DWORD>(0), process, module, name, size);
}

}  // namespace melodex::sdk
