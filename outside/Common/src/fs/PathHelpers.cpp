// Path helpers of the engine: folder and file parts of a path, the program's folder.
#include <Common/FS.h>
#include <win/module.h>

#include <string>

namespace {

// Searches only the first `before` characters. find_last_of takes an inclusive end, so with
// `before` at 0 the subtraction would wrap round and search the whole string.
size_t LastSeparator(const std::wstring& s, size_t before) {
  if (before == 0)
    return std::wstring::npos;
  size_t i = s.find_last_of(L"\\/", before - 1);
  return i;
}

}  // namespace

namespace Util::FS {

// Cuts after the last separator and keeps it: "a/b/c.png" gives "a/b/", and "a/b/" gives itself.
// Null or no separator gives an empty string.
CNVStringW GetParentDir(LPCWSTR path) {
  std::wstring s = path ? path : L"";
  size_t i = LastSeparator(s, s.size());
  return i == std::wstring::npos ? CNVStringW() : CNVStringW(s.substr(0, i + 1).c_str());
}

// Skips trailing separators first, so "a/b/" gives "a/", one level above what GetParentDir
// returns.
CNVStringW GetParentFolder(LPCWSTR path) {
  std::wstring s = path ? path : L"";
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == L'\\' || s[end - 1] == L'/'))
    --end;
  size_t i = LastSeparator(s, end);
  return i == std::wstring::npos ? CNVStringW() : CNVStringW(s.substr(0, i + 1).c_str());
}

CNVStringW GetFileName(LPCWSTR path) {
  std::wstring s = path ? path : L"";
  size_t i = LastSeparator(s, s.size());
  return CNVStringW((i == std::wstring::npos ? s : s.substr(i + 1)).c_str());
}

}  // namespace Util::FS

namespace Util::Sys {

CNVStringW GetExeDir() {
  wchar_t buf[4096];
  DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  // A result as long as the buffer means that the path was cut short, so it counts as a failure
  // too.
  if (n == 0 || n >= 4096)
    return CNVStringW();
  return Util::FS::GetParentDir(buf);
}

}  // namespace Util::Sys
