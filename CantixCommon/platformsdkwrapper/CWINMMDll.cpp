/*
 * Forwards waveOutGetDevCapsW through the module cache; the WINMM.dll table is empty, so the
 * request is logged as missing and caps stays as the caller left it.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CWINMMDll* CWINMMDll::GetInstance() {
  return WrapperSingleton<CWINMMDll>::Get();
}

LONG CWINMMDll::Release() {
  return WrapperSingleton<CWINMMDll>::Release();
}

HMODULE CWINMMDll::GetModuleInstance() {
  return CommonModuleHandle();
}

UINT CWINMMDll::waveOutGetDevCapsW(UINT_PTR device, LPWAVEOUTCAPSW caps, UINT size) {
  return Call<UINT, UINT_PTR, LPWAVEOUTCAPSW, UINT>(L"WINMM.dll", Folder::kSystem, "waveOutGetDevCapsW", static_cast<UINT>(0), device, caps, size);
}

}  // namespace melodex::sdk
