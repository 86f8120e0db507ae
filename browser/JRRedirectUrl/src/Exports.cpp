// The two exports the browser engine asks by name. No state.
#include <wctype.h>

#include <cwchar>

#include <win/types.h>

#include "src/LocalFileUrl.h"

#define JR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Writes text and its terminator when they fit in `size` characters.
bool CopyFits(wchar_t* buffer, DWORD size, std::wstring_view text) {
  if (text.size() + 1 > size)
    return false;
  wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = L'\0';
  return true;
}

bool StartsNoCase(std::wstring_view s, std::wstring_view prefix) {
  if (s.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (towlower(s[i]) != towlower(prefix[i]))
      return false;
  return true;
}

void CopyType(wchar_t* type, DWORD typeSize) {
  if (type)
    CopyFits(type, typeSize, jrredirect::kHtmlType);
}

}  // namespace

// 0: the address is served from the file written into `path` (its type in `type` when that fits); E_FAIL: fetch
// it as usual; 87: bad arguments. Only an address that begins with the local-file prefix and names a regular
// file under the served folders is redirected, and only when the file's path fits `path` whole.
JR_EXPORT HRESULT ShouldRedirect(const wchar_t* url, wchar_t* path, DWORD pathSize, wchar_t* type, DWORD typeSize) {
  if (!url || !path || pathSize == 0)
    return ERROR_INVALID_PARAMETER;
  std::wstring_view address(url);
  if (StartsNoCase(address, jrredirect::kTestAddress)) {
    if (!CopyFits(path, pathSize, jrredirect::kTestFile))
      return E_FAIL;
    CopyType(type, typeSize);
    return S_OK;
  }
  if (address.substr(0, jrredirect::kLocalFilePrefix.size()) != jrredirect::kLocalFilePrefix)
    return E_FAIL;
  std::wstring local = jrredirect::DecodeLocalFilePath(address.substr(jrredirect::kLocalFilePrefix.size()));
  if (jrredirect::ServedFile(local).empty() || !CopyFits(path, pathSize, local))
    return E_FAIL;
  CopyType(type, typeSize);
  return S_OK;
}

// True for the one graphics driver kept out of the engine's process, by its file name in any case.
JR_EXPORT BOOLEAN ShouldBlockDll(const wchar_t* dllPath) {
  if (!dllPath || !*dllPath)
    return FALSE;
  std::wstring_view file(dllPath);
  size_t sep = file.find_last_of(L"\\/");
  if (sep != std::wstring_view::npos)
    file = file.substr(sep + 1);
  static constexpr std::wstring_view kBlocked = L"ig4icd32.dll";
  return file.size() == kBlocked.size() && StartsNoCase(file, kBlocked) ? TRUE : FALSE;
}
