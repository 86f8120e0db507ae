/*
 * Forwards two calls to orbIOStub.dll, which the module cache loads from the program's own folder
 * on first use rather than taking it from the built-in tables.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

COrbIOStubDll* COrbIOStubDll::GetInstance() {
  return WrapperSingleton<COrbIOStubDll>::Get();
}

LONG COrbIOStubDll::Release() {
  return WrapperSingleton<COrbIOStubDll>::Release();
}

HMODULE COrbIOStubDll::GetModuleInstance() {
  return CommonModuleHandle();
}

DWORD COrbIOStubDll::orbCreateStub(DWORD a, DWORD b) {
  return Call<DWORD, DWORD, DWORD>(L"orbIOStub.dll", Folder::kExecutable, "orbCreateStub", static_cast<DWORD>(0), a, b);
}

void COrbIOStubDll::orbDeleteStub(DWORD a) {
  // There is no result to fall back on, so a missing library or function shows up only in the log.
  CallVoid<DWORD>(L"orbIOStub.dll", Folder::kExecutable, "orbDeleteStub", a);
}

}  // namespace melodex::sdk
