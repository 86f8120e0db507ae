/*
 * Finds the path registered for an in-process COM server, starting from a CLSID string or a
 * ProgID. The text is first tried as a CLSID; failing that, the CLSID is read from the ProgID's
 * key. Both registry reads go through one helper, and the path is set only when the result is
 * ERROR_SUCCESS.
 */
#include <CantixCommon/FilePath.h>
#include <win/com.h>
#include <win/registry.h>

namespace melodex {
namespace {

// The default (text) value of HKEY_CLASSES_ROOT\<subKey>, at most MAX_PATH characters with its terminator.
LONG ReadClassesRootText(const CString& subKey, CString& value) {
  HKEY key = nullptr;
  LONG result = ::RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey, 0, KEY_QUERY_VALUE, &key);
  if (result != ERROR_SUCCESS)
    return result;
  wchar_t buffer[MAX_PATH] = {};
  DWORD type = 0;
  // In bytes, as the registry call expects, not in characters.
  DWORD size = sizeof(buffer);
  result = ::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  ::RegCloseKey(key);
  if (result == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
    result = ERROR_INVALID_DATA;
  if (result == ERROR_SUCCESS) {
    // Registry text need not be stored with a terminator, so the last place is forced to zero.
    buffer[MAX_PATH - 1] = 0;
    value = buffer;
  }
  return result;
}

}  // namespace

LONG GetInprocServerFullPath(const wchar_t* clsidOrProgId, CString& path) {
  if (!clsidOrProgId || !*clsidOrProgId)
    return static_cast<LONG>(E_INVALIDARG);
  CLSID clsid{};
  if (FAILED(::CLSIDFromString(clsidOrProgId, &clsid))) {
    CString text;
    if (ReadClassesRootText(CString(clsidOrProgId) + L"\\CLSID", text) != ERROR_SUCCESS ||
        FAILED(::CLSIDFromString(text, &clsid)))
      return static_cast<LONG>(CO_E_CLASSSTRING);
  }
  CString key;
  key.Format(L"CLSID\\{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}\\InprocServer32",
             static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
             clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return ReadClassesRootText(key, path);
}

}  // namespace melodex
