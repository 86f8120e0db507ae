/*
 * Offers the SETUPAPI.dll device calls through the module cache. The built-in tables know the
 * library name but list no functions for it, so a call logs the function name, returns the
 * fallback passed as the fourth argument and leaves the output parameters untouched.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CSetupApiDll* CSetupApiDll::GetInstance() {
  return WrapperSingleton<CSetupApiDll>::Get();
}

LONG CSetupApiDll::Release() {
  // Lowers the use count but returns the module object count, so the result does not tell how many
  // uses of this wrapper remain. The object itself is not deleted.
  return WrapperSingleton<CSetupApiDll>::Release();
}

HMODULE CSetupApiDll::GetModuleInstance() {
  // This is the handle of the library that contains the wrapper, not one for SETUPAPI.dll.
  return CommonModuleHandle();
}

CONFIGRET CSetupApiDll::CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG length, ULONG flags) {
  return Call<CONFIGRET, DEVINST, LPWSTR, ULONG, ULONG>(L"SETUPAPI.dll", Folder::kSystem, "CM_Get_Device_IDW", static_cast<CONFIGRET>(0), devInst, buffer, length, flags);
}

CONFIGRET CSetupApiDll::CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) {
  return Call<CONFIGRET, PDEVINST, DEVINST, ULONG>(L"SETUPAPI.dll", Folder::kSystem, "CM_Get_Parent", static_cast<CONFIGRET>(0), parent, devInst, flags);
}

BOOL CSetupApiDll::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  return Call<BOOL, HDEVINFO>(L"SETUPAPI.dll", Folder::kSystem, "SetupDiDestroyDeviceInfoList", static_cast<BOOL>(FALSE), set);
}

BOOL CSetupApiDll::SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* guid, DWORD index, PSP_DEVICE_INTERFACE_DATA iface) {
  // The Windows function also ends an enumeration with FALSE, so a loop that counts index up from
  // 0 stops at once.
  return Call<BOOL, HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA>(L"SETUPAPI.dll", Folder::kSystem, "SetupDiEnumDeviceInterfaces", static_cast<BOOL>(FALSE), set, data, guid, index, iface);
}

HDEVINFO CSetupApiDll::SetupDiGetClassDevsW(const GUID* guid, LPCWSTR enumerator, HWND parent, DWORD flags) {
  return Call<HDEVINFO, const GUID*, LPCWSTR, HWND, DWORD>(L"SETUPAPI.dll", Folder::kSystem, "SetupDiGetClassDevsW", static_cast<HDEVINFO>(nullptr), guid, enumerator, parent, flags);
}

BOOL CSetupApiDll::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA iface, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required, PSP_DEVINFO_DATA data) {
  // On the fallback path required is not written, so a caller that asks for the size first must
  // check the result before reading it.
  return Call<BOOL, HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD, PDWORD, PSP_DEVINFO_DATA>(L"SETUPAPI.dll", Folder::kSystem, "SetupDiGetDeviceInterfaceDetailW", static_cast<BOOL>(FALSE), set, iface, detail, size, required, data);
}

}  // namespace melodex::sdk
