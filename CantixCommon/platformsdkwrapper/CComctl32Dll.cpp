/*
 * Forwards InitCommonControlsEx to COMCTL32.DLL by name through the shared Call template, with
 * FALSE as the value given ahead of the arguments. Instance and release both go through
 * WrapperSingleton.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CComctl32Dll* CComctl32Dll::GetInstance() {
  return WrapperSingleton<CComctl32Dll>::Get();
}

LONG CComctl32Dll::Release() {
  return WrapperSingleton<CComctl32Dll>::Release();
}

HMODULE CComctl32Dll::GetModuleInstance() {
  return CommonModuleHandle();
}

BOOL CComctl32Dll::InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return Call<BOOL, const INITCOMMONCONTROLSEX*>(L"COMCTL32.DLL", Folder::kSystem, "InitCommonControlsEx", static_cast<BOOL>(FALSE), init);
}

}  // namespace melodex::sdk
