#pragma once
// The uninstaller's text conversions. Lengths are in bytes (AnsiToWide) or characters (WideToUtf8); -1 means
// zero-terminated, and the terminator is never part of the result. "ANSI" is code page 936.
#include <string>

std::wstring AnsiToWide(const char* pszText, int nLength);
std::string WideToUtf8(const wchar_t* pszText, int nLength);
