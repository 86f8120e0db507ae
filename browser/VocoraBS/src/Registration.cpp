/*
 * Registers the module by turning its own file path into a flat list of registry values written
 * one after the other, and unregisters it by deleting whole key trees. RegisterServer stops at the
 * first write that fails, while UnregisterServer goes on past failures. The values and the trees
 * to delete are two separate tables, so a value under a new top key needs an entry in both.
 */
#include "src/Registration.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <win/registry.h>
#include <win/text.h>

#include <VocoraBS/VocoraBS.h>

namespace vocorabs {

namespace {

// An address inside this module, to find its own file.
const char kSelf = 0;

// dladdr maps the address of kSelf to the file that contains it, so the result is this module and
// not the program that loaded it. realpath then makes the name absolute and resolves links. An
// empty string reports failure.
std::wstring ModulePath() {
  Dl_info info{};
  char real[PATH_MAX];
  if (!dladdr(&kSelf, &info) || !info.dli_fname || !realpath(info.dli_fname, real))
    return std::wstring();
  return win::Utf8ToWide(real);
}

struct Value {
  std::wstring key;   // below HKEY_CLASSES_ROOT
  std::wstring name;  // empty: the key's default value
  std::wstring data;
};

std::vector<Value> Script(const std::wstring& module) {
  const std::wstring clsid = win::GuidToString(CLSID_Misc);
  const std::wstring appid = win::GuidToString(APPID_VocoraBS);
  const std::wstring libid = win::GuidToString(LIBID_VocoraBSLib);
  // Everything before the last slash: "/opt/app/VocoraBS.so" gives "/opt/app". The path comes from
  // realpath, so it has a slash.
  const std::wstring folder = module.substr(0, module.rfind(L'/'));
  const std::wstring cls = L"CLSID\\" + clsid;
  const std::wstring lib = L"TypeLib\\" + libid + L"\\1.0";
  return {
      {L"AppID\\" + appid, L"", L"VocoraBS"},
      {L"AppID\\VocoraBS.DLL", L"AppID", appid},
      {L"VocoraBS.Misc.1", L"", L"Misc Class"},
      {L"VocoraBS.Misc.1\\CLSID", L"", clsid},
      {L"VocoraBS.Misc", L"", L"Misc Class"},
      {L"VocoraBS.Misc\\CLSID", L"", clsid},
      {L"VocoraBS.Misc\\CurVer", L"", L"VocoraBS.Misc.1"},
      {cls, L"", L"Misc Class"},
      {cls + L"\\ProgID", L"", L"VocoraBS.Misc.1"},
      {cls + L"\\VersionIndependentProgID", L"", L"VocoraBS.Misc"},
      {cls + L"\\Programmable", L"", L""},
      {cls + L"\\InprocServer32", L"", module},
      {cls + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {cls + L"\\TypeLib", L"", libid},
      {cls + L"\\Version", L"", L"1.0"},
      {lib, L"", L"VocoraBS 1.0 Type Library"},
      {lib + L"\\FLAGS", L"", L"0"},
      {lib + L"\\0\\win32", L"", module},
      {lib + L"\\HELPDIR", L"", folder},
  };
}

// The trees UnregisterServer removes: every first key of the script.
std::vector<std::wstring> RegisteredKeys() {
  // The type library is named here without the "\1.0" that Script appends, so its parent key goes
  // as well.
  return {L"AppID\\" + win::GuidToString(APPID_VocoraBS),
          L"AppID\\VocoraBS.DLL",
          L"VocoraBS.Misc.1",
          L"VocoraBS.Misc",
          L"CLSID\\" + win::GuidToString(CLSID_Misc),
          L"TypeLib\\" + win::GuidToString(LIBID_VocoraBSLib)};
}

// Creates the key or opens an existing one, so registering again overwrites the old values. The
// size is in bytes and includes the closing NUL: "1.0" is stored as 4 * sizeof(wchar_t) bytes.
LSTATUS SetText(const Value& v) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, v.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    return status;
  // The empty default value of a key such as "Programmable" stays unset: the key itself is the mark.
  if (!v.name.empty() || !v.data.empty())
    status = RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(v.data.c_str()),
                            static_cast<DWORD>((v.data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace

HRESULT RegisterServer() {
  std::wstring module = ModulePath();
  if (module.empty())
    return E_FAIL;
  for (const Value& v : Script(module)) {
    LSTATUS status = SetText(v);
    if (status != ERROR_SUCCESS)
      return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  HRESULT hr = S_OK;
  for (const std::wstring& key : RegisteredKeys()) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // Only the first real error is kept, and the loop still tries the remaining trees.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(hr))
      hr = HRESULT_FROM_WIN32(status);
  }
  return hr;
}

}  // namespace vocorabs
