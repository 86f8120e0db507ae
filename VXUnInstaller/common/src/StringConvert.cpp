/*
 * Converts in two passes, one to measure and one to fill a string of exactly that size; null,
 * empty or unconvertible input gives an empty string.
 */
#include "VXUnInstaller/StringConvert.h"

#include <win/text.h>

std::wstring AnsiToWide(const char* pszText, int nLength) {
  if (!pszText) return {};
  int count = MultiByteToWideChar(CP_ACP, 0, pszText, nLength, nullptr, 0);
  if (count <= 0) return {};
  std::wstring out(size_t(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, pszText, nLength, out.data(), count);
  // With -1 the count includes the terminator: "abc" measures 4 and is cut to 3. An explicit
  // length keeps a trailing zero.
  if (nLength == -1 && !out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

std::string WideToUtf8(const wchar_t* pszText, int nLength) {
  if (!pszText) return {};
  int count = WideCharToMultiByte(CP_UTF8, 0, pszText, nLength, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string out(size_t(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, pszText, nLength, out.data(), count, nullptr, nullptr);
  if (nLength == -1 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}
