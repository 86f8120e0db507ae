/*
 * Composes the client's identity texts, each held in a function-local static, so the first call
 * computes the text and later calls return copies of it.
 */
#include "report/ReportIdentity.h"

#include <win/com.h>
#include <win/registry.h>
#include <win/text.h>

namespace cxprotocol {

std::wstring OsVersionText() {
  static const std::wstring text = win::FormatW(L"%d.%d.%d-%d, %s", 10, 0, 19045, 2, L"");
  return text;
}

std::wstring AppVersionText() {
  static const std::wstring text =
      win::FormatW(L"%d.%02d.%d.%d", VOCORA_VERSION_MAJOR, VOCORA_VERSION_MINOR, VOCORA_VERSION_PATCH, 0);
  return text;
}

std::wstring ProcessGuidText() {
  static const std::wstring text = [] {
    GUID g{};
    CoCreateGuid(&g);
    // 8 + 4 + 4 digits and eight bytes of 2 make 32, without hyphens or braces.
    return win::FormatW(L"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                        g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  }();
  return text;
}

std::wstring QuaText() {
  static const std::wstring text = [] {
    std::wstring value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return value;
    wchar_t buffer[1024] = {};
    // One character is held back, so the zeroed buffer still ends the string when the stored value
    // has no terminator.
    DWORD type = 0, size = sizeof(buffer) - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"qua", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
      value = buffer;
    RegCloseKey(key);
    return value;
  }();
  return text;
}

}  // namespace cxprotocol
