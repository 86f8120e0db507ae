// NVLoadString over the string tables of the UI package.
#include <Common/NVString.h>

#include "strings/StringTables.h"

namespace {

// Accepts ASCII letters, digits and "_" only; null and the empty name are refused.
bool IsModuleName(const wchar_t* s) {
  if (!s || !*s)
    return false;
  for (; *s; ++s) {
    wchar_t c = *s;
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_'))
      return false;
  }
  return true;
}

}  // namespace

LPCWSTR NVLoadString(LPCWSTR module, LPCWSTR key) {
  // A bad module name or a null key gives null without asking the string tables.
  if (!IsModuleName(module) || key == nullptr)
    return nullptr;
  return nvcommon::StringTables::Instance().Find(module, key);
}

// The default also covers a refused module name or a null key, and is returned as the same
// pointer, so it may be null.
LPCWSTR NVLoadString(LPCWSTR module, LPCWSTR key, LPCWSTR defaultText) {
  LPCWSTR text = NVLoadString(module, key);
  return text ? text : defaultText;
}
