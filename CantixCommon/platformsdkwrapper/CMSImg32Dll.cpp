/*
 * Forwards TransparentBlt through the module cache to the built-in msimg32.dll table, using one
 * shared wrapper object whose uses are counted.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CMSImg32Dll* CMSImg32Dll::GetInstance() {
  return WrapperSingleton<CMSImg32Dll>::Get();
}

LONG CMSImg32Dll::Release() {
  return WrapperSingleton<CMSImg32Dll>::Release();
}

HMODULE CMSImg32Dll::GetModuleInstance() {
  return CommonModuleHandle();
}

BOOL CMSImg32Dll::TransparentBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc, int hSrc, UINT transparent) {
  // The msimg32.dll table holds no functions, so this logs the missing name and returns FALSE
  // without drawing.
  return Call<BOOL, HDC, int, int, int, int, HDC, int, int, int, int, UINT>(L"msimg32.dll", Folder::kSystem, "TransparentBlt", static_cast<BOOL>(FALSE), dest, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, transparent);
}

}  // namespace melodex::sdk
