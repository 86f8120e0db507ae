/*
 * Reads and writes single values of INI files through the system's profile functions. Each public
 * call first has Resolve turn the file argument into a usable path, and an empty path ends the
 * call: readers give back the default and writers do nothing. The integer calls are text calls
 * underneath, with numbers stored in decimal.
 */
#include <CantixCommon/WindowsIniMFC.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/file.h>

#include <cstdlib>

#include "config/ModuleObjects.h"

namespace {

// The file to use, or empty when the call has nothing to work on.
CStringW Resolve(const wchar_t* file, bool fullPath) {
  if (!file)
    return CStringW();
  if (fullPath)
    return CStringW(file);
  // A short name is looked up beside the module and must already exist there, so a write through
  // it never creates a file. A full path is returned above without that check.
  const CStringW path = ZL::GetFolder(melodex::factory::ThisModule()) + file;
  return ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? CStringW() : path;
}

// The system profile reader with an empty default and a buffer of 1024 characters.
std::wstring ReadIni(const wchar_t* section, const wchar_t* key, const CStringW& path) {
  wchar_t buffer[1024];
  ::GetPrivateProfileStringW(section, key, L"", buffer, 1024, path);
  return buffer;
}

}  // namespace

int WindowsIniMFC::GetIniInt(const wchar_t* section,
                             const wchar_t* key,
                             int defaultValue,
                             const wchar_t* file,
                             bool fullPath) {
  const CStringW path = Resolve(file, fullPath);
  if (path.IsEmpty())
    return defaultValue;
  const std::wstring text = ReadIni(section, key, path);
  // A missing key and an empty value look alike here, and both give the default. Text that holds
  // no number gives 0, not the default, and "12abc" gives 12.
  return text.empty() ? defaultValue : static_cast<int>(wcstol(text.c_str(), nullptr, 10));
}

void WindowsIniMFC::SetIniInt(const wchar_t* section,
                              const wchar_t* key,
                              int value,
                              const wchar_t* file,
                              bool fullPath) {
  CStringW text;
  text.Format(L"%d", value);
  SetIniString(section, key, text, file, fullPath);
}

CStringW WindowsIniMFC::GetIniString(const wchar_t* section,
                                     const wchar_t* key,
                                     const wchar_t* defaultValue,
                                     const wchar_t* file,
                                     bool fullPath) {
  const CStringW fallback(defaultValue ? defaultValue : L"");
  const CStringW path = Resolve(file, fullPath);
  if (path.IsEmpty())
    return fallback;
  const std::wstring text = ReadIni(section, key, path);
  return text.empty() ? fallback : CStringW(text);
}

void WindowsIniMFC::SetIniString(const wchar_t* section,
                                 const wchar_t* key,
                                 const wchar_t* value,
                                 const wchar_t* file,
                                 bool fullPath) {
  const CStringW path = Resolve(file, fullPath);
  if (!path.IsEmpty())
    ::WritePrivateProfileStringW(section, key, value, path);
}
