/*
 * Writes or deletes the registry keys through which COM finds the two classes, driven by one table
 * so that both directions cover the same classes. Adding goes through a chain of single-value
 * writes that stops at the first failure and leaves what it has already written. Removing deletes
 * whole key trees and carries on past a failure. A class added to the table is picked up by both.
 */
#include "src/server/Registration.h"

#include <MelodexIE/HtmlBrowser.h>
#include <win/registry.h>

#include <vector>

namespace melodex {
namespace {

// The versioned ProgID is what the independent one's CurVer names; both lead to the same clsid.
struct ClassKeys {
  CLSID clsid;
  const wchar_t* name;
  const wchar_t* progId;
  const wchar_t* independent;
};

const ClassKeys kClasses[] = {
    {CLSID_HtmlBrowser, L"HtmlBrowser Class", L"OKRA_HtmlBrowser.HtmlBrowser.1", L"OKRA_HtmlBrowser.HtmlBrowser"},
    {CLSID_HtmlBrowserHost, L"HtmlBrowserHost Class", L"OKRA_HtmlBrowser.HtmlBrowserHost.1",
     L"OKRA_HtmlBrowser.HtmlBrowserHost"},
};
constexpr wchar_t kAppName[] = L"OKRA_HtmlBrowser";
constexpr wchar_t kExeName[] = L"OKRA_HtmlBrowser.EXE";
constexpr wchar_t kLibName[] = L"OKRA_HtmlBrowserLib";

// Makes the key and sets one value (the default one for a null name); a null text only makes the key.
bool Put(const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = ERROR_SUCCESS;
  if (text) {
    std::wstring value(text);
    // The size is in bytes and counts the closing NUL, as REG_SZ asks: "0" is stored as 2 *
    // sizeof(wchar_t).
    rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

std::wstring Folder(const std::wstring& exe) {
  // Takes either kind of slash: "/opt/host/x.exe" gives "/opt/host", a bare file name gives an
  // empty text.
  size_t slash = exe.find_last_of(L"/\\");
  return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
}

bool Add(const std::wstring& exe) {
  std::wstring appId = win::GuidToString(kHtmlBrowserAppId);
  std::wstring libId = win::GuidToString(kHtmlBrowserLibId);
  std::wstring server = L"\"" + exe + L"\"";
  bool ok =
      Put(L"AppID\\" + appId, nullptr, kAppName) && Put(std::wstring(L"AppID\\") + kExeName, L"AppID", appId.c_str());
  for (const ClassKeys& c : kClasses) {
    std::wstring clsid = win::GuidToString(c.clsid);
    std::wstring key = L"CLSID\\" + clsid;
    // `ok` comes first, so after one failure no further key is written for this class or the next.
    ok = ok && Put(c.progId, nullptr, c.name) && Put(std::wstring(c.progId) + L"\\CLSID", nullptr, clsid.c_str()) &&
         Put(c.independent, nullptr, c.name) && Put(std::wstring(c.independent) + L"\\CLSID", nullptr, clsid.c_str()) &&
         Put(std::wstring(c.independent) + L"\\CurVer", nullptr, c.progId) && Put(key, nullptr, c.name) &&
         Put(key, L"AppID", appId.c_str()) && Put(key + L"\\ProgID", nullptr, c.progId) &&
         Put(key + L"\\VersionIndependentProgID", nullptr, c.independent) &&
         Put(key + L"\\Programmable", nullptr, nullptr) && Put(key + L"\\LocalServer32", nullptr, server.c_str()) &&
         Put(key + L"\\TypeLib", nullptr, libId.c_str());
  }
  std::wstring lib = L"TypeLib\\" + libId + L"\\1.0";
  // The type library's value is a file path, not a command line, so `exe` goes in without the
  // quotes of LocalServer32.
  return ok && Put(lib, nullptr, kLibName) && Put(lib + L"\\0\\win32", nullptr, exe.c_str()) &&
         Put(lib + L"\\FLAGS", nullptr, L"0") && Put(lib + L"\\HELPDIR", nullptr, Folder(exe).c_str());
}

bool Remove() {
  std::vector<std::wstring> keys = {L"AppID\\" + win::GuidToString(kHtmlBrowserAppId),
                                    std::wstring(L"AppID\\") + kExeName,
                                    L"TypeLib\\" + win::GuidToString(kHtmlBrowserLibId)};
  for (const ClassKeys& c : kClasses) {
    // Only top keys are listed: deleting a tree takes CLSID, CurVer and the other subkeys with it.
    keys.push_back(c.progId);
    keys.push_back(c.independent);
    keys.push_back(L"CLSID\\" + win::GuidToString(c.clsid));
  }
  bool ok = true;
  for (const std::wstring& key : keys) {
    // The deletion stands outside the `ok &&` test, so the remaining keys are still tried after
    // one fails.
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    ok = ok && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
  }
  return ok;
}

}  // namespace

HRESULT RegisterHtmlBrowserServer(bool add, const std::wstring& exe) {
  if (add)
    return Add(exe) ? S_OK : E_FAIL;
  return Remove() ? S_OK : E_FAIL;
}

}  // namespace melodex
