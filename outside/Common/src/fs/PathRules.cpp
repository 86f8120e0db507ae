/*
 * Checks and normalises paths in plain string steps that share no state. PrefixOf takes the
 * storage prefix off a full path, SplitInner cuts an inner path into components, and JoinParts
 * puts these back together as one name with "/". FoldKey turns such a name into a key for lookups
 * without case.
 */
#include "fs/PathRules.h"

#include <win/text.h>

namespace nvcommon {
namespace {

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
bool IsAsciiDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

}  // namespace

// The minimum of three characters is what keeps out a drive such as "C:", while "ab:" passes.
bool IsValidPrefix(std::wstring_view prefix) {
  // "@" may lead too, for the tools' own mounts ("@Windows:"); a drive letter is still never a prefix.
  if (prefix.size() < 3 || prefix.back() != L':' || (!IsAsciiLetter(prefix[0]) && prefix[0] != L'@'))
    return false;
  for (size_t i = 1; i + 1 < prefix.size(); ++i)
    if (!IsAsciiLetter(prefix[i]) && !IsAsciiDigit(prefix[i]) && prefix[i] != L'_')
      return false;
  return true;
}

std::wstring PrefixOf(std::wstring_view path) {
  size_t colon = path.find(L':');
  if (colon == std::wstring_view::npos)
    return {};
  std::wstring_view p = path.substr(0, colon + 1);
  return IsValidPrefix(p) ? std::wstring(p) : std::wstring();
}

// Components collect in `out`, so *parts stays untouched on failure. "a//./b" gives "a" and "b";
// "a/../b" is refused, not resolved to "b".
bool SplitInner(std::wstring_view inner, std::vector<std::wstring>* parts) {
  std::vector<std::wstring> out;
  std::wstring cur;
  auto flush = [&]() -> bool {
    if (cur == L"..")
      return false;
    if (!cur.empty() && cur != L".")
      out.push_back(cur);
    cur.clear();
    return true;
  };
  for (wchar_t c : inner) {
    if (c == L'\\' || c == L'/') {
      if (!flush())
        return false;
      continue;
    }
    if (c == L':' || c < 0x20 || c == 0x7F)
      return false;
    cur.push_back(c);
  }
  // The last component has no separator after it, so it needs its own flush and its own ".."
  // check.
  if (!flush())
    return false;
  *parts = std::move(out);
  return true;
}

std::wstring JoinParts(const std::vector<std::wstring>& parts) {
  std::wstring s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i)
      s.push_back(L'/');
    s += parts[i];
  }
  return s;
}

std::wstring FoldKey(std::wstring_view name) {
  std::wstring s(name);
  for (wchar_t& c : s)
    c = win::ToLower(c);
  return s;
}

}  // namespace nvcommon
