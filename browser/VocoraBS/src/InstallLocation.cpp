/*
 * Finds the install folder recorded for the current user in the registry and builds the launcher's
 * path from it.
 */
#include "src/InstallLocation.h"

#include <win/registry.h>

namespace vocorabs {

bool ReadInstallLocation(std::wstring* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Vocora", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  wchar_t buffer[512] = {};
  DWORD type = 0;
  DWORD size = sizeof(buffer);
  LSTATUS status = RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The value fits with its terminator, or it counts as too long.
  size_t count = size / sizeof(wchar_t);
  // Registry strings may be stored with or without a terminator. "/opt/v" with its NUL counts 7
  // and is trimmed to 6; a value of NULs alone ends at 0 and is refused.
  while (count > 0 && buffer[count - 1] == L'\0')
    --count;
  if (count == 0 || count > 511)
    return false;
  path->assign(buffer, count);
  return true;
}

std::wstring LauncherFile(const std::wstring& location) {
  return location + L"/Vocora";
}

}  // namespace vocorabs
