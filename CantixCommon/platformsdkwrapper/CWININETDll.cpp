/*
 * Forwards cookie, URL and option calls through the module cache to the WININET.dll table. That
 * table is empty, so the calls log the missing function and return FALSE.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CWININETDll* CWININETDll::GetInstance() {
  return WrapperSingleton<CWININETDll>::Get();
}

LONG CWININETDll::Release() {
  return WrapperSingleton<CWININETDll>::Release();
}

HMODULE CWININETDll::GetModuleInstance() {
  return CommonModuleHandle();
}

BOOL CWININETDll::InternetSetCookieW(LPCWSTR url, LPCWSTR name, LPCWSTR data) {
  return Call<BOOL, LPCWSTR, LPCWSTR, LPCWSTR>(L"WININET.dll", Folder::kSystem, "InternetSetCookieW", static_cast<BOOL>(FALSE), url, name, data);
}

BOOL CWININETDll::InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSW components) {
  // components keeps whatever the caller put in it, so its fields are no parse result after FALSE.
  return Call<BOOL, LPCWSTR, DWORD, DWORD, LPURL_COMPONENTSW>(L"WININET.dll", Folder::kSystem, "InternetCrackUrlW", static_cast<BOOL>(FALSE), url, length, flags, components);
}

BOOL CWININETDll::InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags) {
  // length is not updated on the fallback path, so it cannot be taken as the needed buffer size
  // the way it can after ERROR_INSUFFICIENT_BUFFER on Windows.
  return Call<BOOL, LPCWSTR, LPWSTR, LPDWORD, DWORD>(L"WININET.dll", Folder::kSystem, "InternetCanonicalizeUrlW", static_cast<BOOL>(FALSE), url, buffer, length, flags);
}

BOOL CWININETDll::InternetQueryOptionW(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD length) {
  return Call<BOOL, HINTERNET, DWORD, LPVOID, LPDWORD>(L"WININET.dll", Folder::kSystem, "InternetQueryOptionW", static_cast<BOOL>(FALSE), internet, option, buffer, length);
}

}  // namespace melodex::sdk
