#pragma once
// The client's version (four numbers read once from a module's version record) and answers about the operating
// system. No locks: the caches are written once with the same value by whichever thread comes first.
//
// The operating system: this system answers as a fixed modern Windows would, so that every "or later" test that
// callers make takes the modern path:
//   GetOsVersion                 10.0 (build 19045, NT platform id 2, no service pack)
//   IsWindows2K/XP/Vista/7OrLater TRUE;  IsWindows10OrGreater true;  GetOsVersionType 0 (10.0 is none of 5.0-6.2)
//   IsWow64                      FALSE (a native 64-bit process)
//   IsUACEnabled                 the "EnableLUA" value of our registry, as the original reads it (FALSE when absent)
//   GetDefaultFont               "microsoft yahei"
//   GetIEVersion / GetIEVersion2 the registry value / 0: there is no "mshtml.dll" here
//   GetScreenResolution          the platform's virtual screen (GetSystemMetrics)
//   GetLocale                    code pages 936/936 and language/locale 0x0804 throughout, matching the fixed
//                                ANSI code page of the text layer
#include <win/types.h>

#include <string>

namespace melodex {

BOOL InitVersionInfo(HMODULE module);
std::wstring GetVersionValue();
unsigned GetAppVersion();
unsigned GetAppVersion(unsigned main, unsigned sub);
unsigned GetAppMainVersion();
unsigned GetAppSubVersion();
unsigned GetAppVersionBuildNo();
unsigned GetAppVersionPrivateNo();

BOOL GetWholeFileVersion(LPCWSTR path, unsigned& main, unsigned& sub, unsigned& build, unsigned& priv);
BOOL GetFileMainSubVersion(LPCWSTR path, unsigned& main, unsigned& sub);
std::wstring GetFileVerString(LPCWSTR path);
std::wstring GetFileProductName(LPCWSTR path);

void GetOsVersion(DWORD& major, DWORD& minor);
BOOL IsWindows2KOrLater();
BOOL IsWindowsXPOrLater();
BOOL IsWindowsVistaOrLater();
BOOL IsWindows7OrLater();
unsigned GetOsVersionType();
// The classification GetOsVersionType applies: 8 for 5.0, 1 for 5.1, 2 for 6.0, 3 for 6.1, 4 for 6.2, else 0.
unsigned ClassifyOsVersionType(DWORD major, DWORD minor);
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD servicePackMajor);
bool IsWindows10OrGreater();
BOOL IsWow64();
BOOL IsUACEnabled();
std::wstring GetOSVersion();
std::wstring GetDefaultFont();
std::wstring GetIEVersion();
unsigned GetIEVersion2(std::wstring& text);
std::wstring GetScreenResolution();
std::wstring GetLocale();

}  // namespace melodex

extern "C" int Melodex_InitVersionInfo(HMODULE module, unsigned* version);
