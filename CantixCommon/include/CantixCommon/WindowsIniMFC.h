#pragma once
// Profile-file reads and writes. A file name that is not a full path is taken from the folder of this library,
// and only when that file exists (a setter never creates a file there). Any thread.
#include <win/text.h>

class WindowsIniMFC {
 public:
  static int GetIniInt(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* file,
                       bool fullPath);
  static void SetIniInt(const wchar_t* section, const wchar_t* key, int value, const wchar_t* file, bool fullPath);
  static CStringW GetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               const wchar_t* file, bool fullPath);
  static void SetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* file,
                           bool fullPath);
};
