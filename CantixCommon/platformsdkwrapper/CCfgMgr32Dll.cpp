/*
 * Forwards CM_Get_Device_IDW to CFGMGR32.dll, looked up with Folder::kSystem, through the shared
 * Call template. Its template arguments spell out the signature, result type first, and must
 * change together with the parameters passed.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CCfgMgr32Dll* CCfgMgr32Dll::GetInstance() {
  return WrapperSingleton<CCfgMgr32Dll>::Get();
}

LONG CCfgMgr32Dll::Release() {
  return WrapperSingleton<CCfgMgr32Dll>::Release();
}

HMODULE CCfgMgr32Dll::GetModuleInstance() {
  return CommonModuleHandle();
}

CONFIGRET CCfgMgr32Dll::CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG length, ULONG flags) {
  return Call<CONFIGRET, DEVINST, LPWSTR, ULONG, ULONG>(L"CFGMGR32.dll", Folder::kSystem, "CM_Get_Device_IDW", static_cast<CONFIGRET>(0), devInst, buffer, length, flags);
}

}  // namespace melodex::sdk
