/*
 * Forwards NotifyAddrChange to iphlpapi.dll, looked up with Folder::kSystem, through the shared
 * Call template. Both pointers are handed on unchanged, so what they point to stays the caller's
 * business.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CIpHlpApiDll* CIpHlpApiDll::GetInstance() {
  return WrapperSingleton<CIpHlpApiDll>::Get();
}

LONG CIpHlpApiDll::Release() {
  return WrapperSingleton<CIpHlpApiDll>::Release();
}

HMODULE CIpHlpApiDll::GetModuleInstance() {
  return CommonModuleHandle();
}

DWORD CIpHlpApiDll::NotifyAddrChange(PHANDLE handle, void* overlapped) {
  return Call<DWORD, PHANDLE, void*>(L"iphlpapi.dll", Folder::kSystem, "NotifyAddrChange", static_cast<DWORD>(0), handle, overlapped);
}

}  // namespace melodex::sdk
