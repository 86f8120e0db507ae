/*
 * Forwards the decoder and encoder functions of jgImage.dll, looked up by name with
 * Folder::kExecutable, through the shared Call and CallVoid templates. Arguments pass through as
 * plain DWORDs and nothing is remembered between calls, so pairing each create with its destroy is
 * left to the caller.
 */
#include "platformsdkwrapper/Wrappers.h"

#include "platformsdkwrapper/ModuleCache.h"

namespace melodex::sdk {

CJgImageDll* CJgImageDll::GetInstance() {
  return WrapperSingleton<CJgImageDll>::Get();
}

LONG CJgImageDll::Release() {
  return WrapperSingleton<CJgImageDll>::Release();
}

HMODULE CJgImageDll::GetModuleInstance() {
  return CommonModuleHandle();
}

DWORD CJgImageDll::jgCreateDecoder(DWORD a) {
  return Call<DWORD, DWORD>(L"jgImage.dll", Folder::kExecutable, "jgCreateDecoder", static_cast<DWORD>(0), a);
}

DWORD CJgImageDll::jgReadImageInfo(DWORD a) {
  return Call<DWORD, DWORD>(L"jgImage.dll", Folder::kExecutable, "jgReadImageInfo", static_cast<DWORD>(0), a);
}

// The first template argument is the result type, so three DWORDs here mean two parameters.
DWORD CJgImageDll::jgReadImageFrame(DWORD a, DWORD b) {
  return Call<DWORD, DWORD, DWORD>(L"jgImage.dll", Folder::kExecutable, "jgReadImageFrame", static_cast<DWORD>(0), a, b);
}

DWORD CJgImageDll::jgDestroyDecoder(DWORD a) {
  return Call<DWORD, DWORD>(L"jgImage.dll", Folder::kExecutable, "jgDestroyDecoder", static_cast<DWORD>(0), a);
}

DWORD CJgImageDll::jgCreateEncoder(DWORD a) {
  return Call<DWORD, DWORD>(L"jgImage.dll", Folder::kExecutable, "jgCreateEncoder", static_cast<DWORD>(0), a);
}

DWORD CJgImageDll::jgWriteImageFrame(DWORD a) {
  return Call<DWORD, DWORD>(L"jgImage.dll", Folder::kExecutable, "jgWriteImageFrame", static_cast<DWORD>(0), a);
}

// CallVoid lists parameter types only and takes no result value, unlike jgDestroyDecoder, which
// returns a DWORD.
void CJgImageDll::jgDestroyEncoder(DWORD a) {
  CallVoid<DWORD>(L"jgImage.dll", Folder::kExecutable, "jgDestroyEncoder", a);
}

}  // namespace melodex::sdk
