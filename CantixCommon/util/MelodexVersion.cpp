/*
 * Reports the version of the application, of files and of the operating system. InitVersionInfo
 * fills g_version, which the application getters only read, so it has to run first; until then
 * they see zeros. File queries take a VersionDll for the length of one call and read through
 * ReadBlock or ReadFixed. The operating system answers come from the constants below, not from a
 * system call, and some results are cached in globals on first use.
 */
#include <CantixCommon/MelodexVersion.h>

#include <vector>

#include <CantixCommon/Log.h>
#include <CantixCommon/PlatformSdkWrapper.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/text.h>
#include <win/window.h>

#include "log/LogAssert.h"

namespace melodex {
namespace {

// Used for the whole version when no module is given, and for single parts that are zero after
// reading a module.
constexpr unsigned kDefaults[4] = {2, 21, 170, 319};
unsigned g_version[4] = {0, 0, 0, 0};

// The fixed answers of the operating system (see the header).
constexpr DWORD kOsMajor = 10;
constexpr DWORD kOsMinor = 0;
constexpr DWORD kOsBuild = 19045;
constexpr DWORD kOsPlatformId = 2;
constexpr WORD kOsServicePack = 0;

// In these two caches -1 means not worked out yet, because 0 is a valid answer in both. For
// g_ieMajor, 0 is the mark for no cached result.
int g_osVersionType = -1;
int g_windows10 = -1;
unsigned g_ieMajor = 0;
std::wstring g_ieText;

// Holds the version wrapper for one query and gives it back.
class VersionDll {
 public:
  VersionDll() : dll_(static_cast<IVersionDll*>(CreatePltfrmSdkItf(ePlatformSdk_Version))) {}
  ~VersionDll() {
    if (dll_)
      dll_->Release();
  }
  IVersionDll* operator->() const { return dll_; }
  explicit operator bool() const { return dll_ != nullptr; }

 private:
  // Owned, and released once by the destructor. Pass the holder by reference, as the readers below
  // do; a copy would release the same interface again.
  IVersionDll* dll_;
};

// Reads the whole version block of `path`; false when any step fails.
bool ReadBlock(VersionDll& dll, LPCWSTR path, std::vector<BYTE>& block) {
  DWORD handle = 0;
  DWORD size = dll->GetFileVersionInfoSizeW(path, &handle);
  if (size == 0)
    return false;
  block.assign(size, 0);
  return dll->GetFileVersionInfoW(path, handle, size, block.data());
}

// Unpacks four 16-bit parts from two 32-bit words, high half first: dwFileVersionMS of 0x00020015
// gives 2 and 21. The numbers are written only on success.
bool ReadFixed(VersionDll& dll, LPCWSTR path, unsigned numbers[4]) {
  std::vector<BYTE> block;
  if (!ReadBlock(dll, path, block))
    return false;
  // Will point into the block, so the values have to be copied out before the block goes away.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (!dll->VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &len) || !fixed || len == 0)
    return false;
  numbers[0] = fixed->dwFileVersionMS >> 16;
  numbers[1] = fixed->dwFileVersionMS & 0xFFFF;
  numbers[2] = fixed->dwFileVersionLS >> 16;
  numbers[3] = fixed->dwFileVersionLS & 0xFFFF;
  return true;
}

void LogNoWrapper() {
  LogAssert(L"MelodexVersion", __LINE__, L"NULL != pIVersionDll");
}

}  // namespace

// A null module selects the defaults and counts as success. Without the wrapper g_version stays as
// it was. In the remaining cases the result only tells whether the module's version could be read;
// g_version is filled either way.
BOOL InitVersionInfo(HMODULE module) {
  if (!module) {
    for (int i = 0; i < 4; ++i)
      g_version[i] = kDefaults[i];
    return TRUE;
  }
  VersionDll dll;
  if (!dll) {
    LogNoWrapper();
    return FALSE;
  }
  BOOL ok = FALSE;
  // The extra zeroed element keeps the path terminated even if the call fills all MAX_PATH
  // characters.
  WCHAR path[MAX_PATH + 1] = {};
  if (GetModuleFileNameW(module, path, MAX_PATH) != 0) {
    unsigned numbers[4];
    if (ReadFixed(dll, path, numbers)) {
      for (int i = 0; i < 4; ++i)
        g_version[i] = numbers[i];
      ok = TRUE;
    }
  }
  for (int i = 0; i < 4; ++i)
    if (g_version[i] == 0)
      g_version[i] = kDefaults[i];
  return ok;
}

std::wstring GetVersionValue() {
  return win::FormatW(L"%d.%02d.%d.%d", g_version[0], g_version[1], g_version[2], g_version[3]);
}

// Packs the first two parts into one number: 2 and 21 give 221. The second part must stay below
// 100, or the result runs into the next main version. A zero is logged, since it means g_version
// was not filled, but is still returned.
unsigned GetAppVersion() {
  unsigned v = g_version[0] * 100 + g_version[1];
  if (v == 0)
    LogAssert(L"MelodexVersion", 43, L"0 != nAppVersion");
  return v;
}

// Same packing as above for given numbers, so that the result can be compared with the
// application's own version.
unsigned GetAppVersion(unsigned main, unsigned sub) {
  return main * 100 + sub;
}

unsigned GetAppMainVersion() {
  return g_version[0];
}
unsigned GetAppSubVersion() {
  return g_version[1];
}
unsigned GetAppVersionBuildNo() {
  return g_version[2];
}
unsigned GetAppVersionPrivateNo() {
  return g_version[3];
}

// The four outputs are written only when the version was read. Set them to a known value before
// the call to be able to tell a failure.
BOOL GetWholeFileVersion(LPCWSTR path, unsigned& main, unsigned& sub, unsigned& build, unsigned& priv) {
  VersionDll dll;
  if (!dll) {
    LogNoWrapper();
    return FALSE;
  }
  unsigned n[4];
  if (ReadFixed(dll, path, n)) {
    main = n[0];
    sub = n[1];
    build = n[2];
    priv = n[3];
  }
  // Always FALSE, as callers of the original expect; they look at the numbers.
  return FALSE;
}

// Passes on the return value of GetWholeFileVersion, so here too the numbers carry the answer.
BOOL GetFileMainSubVersion(LPCWSTR path, unsigned& main, unsigned& sub) {
  unsigned build = 0, priv = 0;
  return GetWholeFileVersion(path, main, sub, build, priv);
}

std::wstring GetFileVerString(LPCWSTR path) {
  VersionDll dll;
  unsigned n[4];
  if (!dll) {
    LogNoWrapper();
    return L"0.0.0.0";
  }
  if (!ReadFixed(dll, path, n))
    return L"0.0.0.0";
  return win::FormatW(L"%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
}

std::wstring GetFileProductName(LPCWSTR path) {
  VersionDll dll;
  if (!dll) {
    LogNoWrapper();
    return L"";
  }
  std::vector<BYTE> block;
  if (!ReadBlock(dll, path, block))
    return L"";
  // The translation entry is a list of word pairs, language then code page. The length is in
  // bytes, so the check for 4 makes sure of one whole pair; only the first is used.
  WORD* translation = nullptr;
  UINT len = 0;
  if (!dll->VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                           &len) ||
      len < 4)
    return L"";
  // Names are stored per language and code page: 0x0409 and 0x04B0 give the key "040904b0".
  std::wstring query = win::FormatW(L"\\StringFileInfo\\%04x%04x\\ProductName", translation[0], translation[1]);
  WCHAR* text = nullptr;
  if (!dll->VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&text), &len) || !text)
    return L"";
  // Points into the block; building the returned string copies it before the block is destroyed.
  return text;
}

void GetOsVersion(DWORD& major, DWORD& minor) {
  major = kOsMajor;
  minor = kOsMinor;
}

BOOL IsWindows2KOrLater() {
  return kOsMajor >= 5;
}
BOOL IsWindowsXPOrLater() {
  // 5.0 does not count but 5.1 does, hence the test for a minor number other than zero.
  return kOsMajor > 5 || (kOsMajor == 5 && kOsMinor != 0);
}
BOOL IsWindowsVistaOrLater() {
  return kOsMajor >= 6;
}
BOOL IsWindows7OrLater() {
  // 6.0 does not count but 6.1 does, by the same pattern as above.
  return kOsMajor > 6 || (kOsMajor == 6 && kOsMinor != 0);
}

// Gives 8 for 5.0, 1 for 5.1 and 2 to 4 for 6.0 to 6.2. Other versions give 0, and so does the
// fixed 10.0.
unsigned ClassifyOsVersionType(DWORD major, DWORD minor) {
  if (major == 5 && minor == 0)
    return 8;
  if (major == 5 && minor == 1)
    return 1;
  if (major == 6 && minor <= 2)
    return 2 + minor;
  return 0;
}

unsigned GetOsVersionType() {
  if (g_osVersionType < 0)
    g_osVersionType = static_cast<int>(ClassifyOsVersionType(kOsMajor, kOsMinor));
  return static_cast<unsigned>(g_osVersionType);
}

// The first part that differs decides: against 6.3 the fixed 10.0 wins on the major number and the
// minor is not looked at. The service pack counts only when both are equal.
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD servicePackMajor) {
  if (kOsMajor != major)
    return kOsMajor > major;
  if (kOsMinor != minor)
    return kOsMinor > minor;
  return kOsServicePack >= servicePackMajor;
}

bool IsWindows10OrGreater() {
  if (g_windows10 < 0)
    g_windows10 = IsWindowsVersionOrGreater(10, 0, 0) ? 1 : 0;
  return g_windows10 == 1;
}

BOOL IsWow64() {
  return FALSE;
}

// A key or value that cannot be read counts as disabled; only a four-byte value of exactly 1
// counts as enabled.
BOOL IsUACEnabled() {
  if (!IsWindowsVistaOrLater())
    return FALSE;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return FALSE;
  DWORD value = 0, type = 0, size = sizeof value;
  LSTATUS rc = RegQueryValueExW(key, L"EnableLUA", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && size == 4 && value == 1;
}

std::wstring GetOSVersion() {
  return win::FormatW(L"%d.%d.%d-%d, %s", kOsMajor, kOsMinor, kOsBuild, kOsPlatformId, L"");
}

std::wstring GetDefaultFont() {
  return IsWindowsVistaOrLater() ? L"microsoft yahei" : L"simsun";
}

std::wstring GetIEVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Internet Explorer\\", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return L"";
  WCHAR buffer[16] = {};
  DWORD type = 0, size = sizeof buffer;
  LSTATUS rc = RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS)
    return L"";
  // Registry strings need not end with a zero, so the last slot is forced to one. That leaves room
  // for 15 characters.
  buffer[15] = 0;
  return buffer;
}

// Takes the version from mshtml.dll in the system folder, not from the registry as GetIEVersion
// does. Failures are not cached, so the next call tries again; the text is cleared first and stays
// empty on those paths.
unsigned GetIEVersion2(std::wstring& text) {
  text.clear();
  if (g_ieMajor != 0) {
    text = g_ieText;
    return g_ieMajor;
  }
  VersionDll dll;
  if (!dll) {
    LogNoWrapper();
    return 0;
  }
  WCHAR system[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, system, CSIDL_SYSTEM, FALSE))
    return 0;
  std::wstring path = std::wstring(system) + L"/mshtml.dll";
  unsigned n[4];
  if (!ReadFixed(dll, path.c_str(), n))
    return 0;
  g_ieText = win::FormatW(L"%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
  g_ieMajor = n[0];
  text = g_ieText;
  return g_ieMajor;
}

std::wstring GetScreenResolution() {
  return win::FormatW(L"%d*%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

std::wstring GetLocale() {
  // ANSI and OEM code pages, then system/user language, UI language and locale ids (zh-CN).
  return win::FormatW(L"%d,%d,%d,%d,%d,%d,%d,%d", 936, 936, 0x0804, 0x0804, 0x0804, 0x0804, 0x0804, 0x0804);
}

}  // namespace melodex

// Fills the version and hands out the packed number in one call. The number is written even when
// reading failed, and a null pointer skips it.
int Melodex_InitVersionInfo(HMODULE module, unsigned* version) {
  BOOL ok = melodex::InitVersionInfo(module);
  if (version)
    *version = melodex::GetAppVersion();
  return ok;
}
