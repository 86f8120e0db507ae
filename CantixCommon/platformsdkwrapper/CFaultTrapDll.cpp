/*
 * Forwards SetExceptionCatcher to FaultTrap.dll, looked up with Folder::kExecutable rather than
 * the system folder. CallVoid takes no result value, so callers learn nothing about the outcome.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CFaultTrapDll* CFaultTrapDll::GetInstance() {
  return WrapperSingleton<CFaultTrapDll>::Get();
}

LONG CFaultTrapDll::Release() {
  return WrapperSingleton<CFaultTrapDll>::Release();
}

HMODULE CFaultTrapDll::GetModuleInstance() {
  return CommonModuleHandle();
}

void CFaultTrapDll::SetExceptionCatcher(DWORD a, DWORD b, DWORD c) {
  CallVoid<DWORD, DWORD, DWORD>(L"FaultTrap.dll", Folder::kExecutable, "SetExceptionCatcher", a, b, c);
}

}  // namespace melodex::sdk
