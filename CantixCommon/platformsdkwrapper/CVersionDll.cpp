/*
 * Passes file version queries through the module cache to the functions that melodex::sysdll
 * registers under Version.dll.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CVersionDll* CVersionDll::GetInstance() {
  return WrapperSingleton<CVersionDll>::Get();
}

LONG CVersionDll::Release() {
  return WrapperSingleton<CVersionDll>::Release();
}

HMODULE CVersionDll::GetModuleInstance() {
  return CommonModuleHandle();
}

DWORD CVersionDll::GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  // The library name must match the table's key letter for letter, since both the cache and the
  // table compare case-sensitively; "version.dll" would find nothing.
  return Call<DWORD, LPCWSTR, LPDWORD>(L"Version.dll", Folder::kSystem, "GetFileVersionInfoSizeW", static_cast<DWORD>(0), file, handle);
}

BOOL CVersionDll::GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD len, LPVOID data) {
  return Call<BOOL, LPCWSTR, DWORD, DWORD, LPVOID>(L"Version.dll", Folder::kSystem, "GetFileVersionInfoW", static_cast<BOOL>(FALSE), file, handle, len, data);
}

BOOL CVersionDll::VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len) {
  // On success buffer points into block, so the caller must keep block alive while using it.
  return Call<BOOL, LPCVOID, LPCWSTR, LPVOID*, PUINT>(L"Version.dll", Folder::kSystem, "VerQueryValueW", static_cast<BOOL>(FALSE), block, subBlock, buffer, len);
}

}  // namespace melodex::sdk
