/*
 * Implements the functions behind the built-in Version.dll, PSAPI.dll and COMCTL32.DLL tables. The
 * version functions work as a chain: the size call tells how much memory to provide, the info call
 * fills it with a private VersionBlock built from the file's version record, and the query call
 * hands out pointers into that block. The process functions translate the platform's process list
 * and executable paths into the Win32 forms.
 */
#include "platformsdkwrapper/SystemFunctions.h"

#include <string.h>
#include <wchar.h>

#include <string>

#include <win/file.h>
#include <win/process.h>
#include <win/text.h>

#include "identity/VersionRecord.h"

namespace melodex::sysdll {
namespace {

// Written by GetFileVersionInfoW and checked by VerQueryValueW, so a buffer that was not filled
// here is refused.
constexpr DWORD kBlockMagic = 0x4B425656;  // "VVBK"
constexpr DWORD kTranslation = 0x04B00804;  // language 0x0804 in the low word, code page 1200 in the high word

// A private layout, not the Windows resource format, so it can only be read through
// VerQueryValueW. Its size is what GetFileVersionInfoSizeW reports, and changing a field changes
// both sides together.
struct VersionBlock {
  DWORD magic;
  VS_FIXEDFILEINFO fixed;
  DWORD translation;
  WCHAR productName[112];
  WCHAR fileVersion[32];
};

// A null or empty name sets ERROR_INVALID_PARAMETER before the record is looked for.
bool LoadRecord(LPCWSTR file, VersionRecord& record) {
  if (!file || !*file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ReadVersionRecord(win::ToNativePath(file), record);
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle)
    *handle = 0;
  VersionRecord record;
  if (!LoadRecord(file, record))
    return 0;
  // The size is the same for every file whose record can be read, because the strings have fixed
  // room.
  return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD len, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  VersionRecord record;
  if (!LoadRecord(file, record))
    return FALSE;
  VersionBlock block{};
  block.magic = kBlockMagic;
  block.fixed.dwSignature = 0xFEEF04BD;
  block.fixed.dwStrucVersion = 0x00010000;
  // Two numbers share one DWORD, the first in the high half: 3, 2, 1, 5 gives 0x00030002 here and
  // 0x00010005 below.
  block.fixed.dwFileVersionMS = (DWORD(record.numbers[0]) << 16) | record.numbers[1];
  block.fixed.dwFileVersionLS = (DWORD(record.numbers[2]) << 16) | record.numbers[3];
  block.fixed.dwProductVersionMS = block.fixed.dwFileVersionMS;
  block.fixed.dwProductVersionLS = block.fixed.dwFileVersionLS;
  block.translation = kTranslation;
  std::wstring product = win::Utf8ToWide(record.product);
  // Longer names are cut to 111 characters plus the terminator instead of failing.
  wcsncpy_s(block.productName, product.c_str(), _TRUNCATE);
  std::wstring version = win::FormatW(L"%u.%u.%u.%u", record.numbers[0], record.numbers[1], record.numbers[2],
                                      record.numbers[3]);
  wcsncpy_s(block.fileVersion, version.c_str(), _TRUNCATE);
  // Checked before the copy, so a short buffer is left unchanged.
  if (len < sizeof block) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(data, &block, sizeof block);
  return TRUE;
}

// Returns FALSE without touching buffer or len when the path is unknown. Pointers given out stay
// valid only as long as data does.
BOOL VerQueryValueW(LPCVOID data, LPCWSTR subBlock, LPVOID* buffer, PUINT len) {
  if (!data || !subBlock || !buffer || !len)
    return FALSE;
  auto* block = static_cast<VersionBlock*>(const_cast<void*>(data));
  if (block->magic != kBlockMagic)
    return FALSE;
  std::wstring key = subBlock;
  // Forward slashes are accepted as separators by turning them into backslashes before the
  // comparisons.
  for (wchar_t& c : key)
    if (c == L'/')
      c = L'\\';
  if (key == L"\\") {
    *buffer = &block->fixed;
    *len = sizeof block->fixed;
    return TRUE;
  }
  if (_wcsicmp(key.c_str(), L"\\VarFileInfo\\Translation") == 0) {
    *buffer = &block->translation;
    *len = sizeof block->translation;
    return TRUE;
  }
  std::wstring prefix = win::FormatW(L"\\StringFileInfo\\%04x%04x\\", block->translation & 0xFFFF,
                                     block->translation >> 16);
  if (_wcsnicmp(key.c_str(), prefix.c_str(), prefix.size()) != 0)
    return FALSE;
  std::wstring name = key.substr(prefix.size());
  WCHAR* text = nullptr;
  if (_wcsicmp(name.c_str(), L"ProductName") == 0)
    text = block->productName;
  else if (_wcsicmp(name.c_str(), L"FileVersion") == 0 || _wcsicmp(name.c_str(), L"ProductVersion") == 0)
    text = block->fileVersion;
  if (!text)
    return FALSE;
  *buffer = text;
  *len = static_cast<UINT>(wcslen(text) + 1);
  return TRUE;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed) {
  if (!process || !needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *needed = sizeof(HMODULE);
  // A missing or too small array is no error: needed is already set, so the call can serve as a
  // size query.
  if (modules && cb >= sizeof(HMODULE))
    modules[0] = nullptr;
  return TRUE;
}

BOOL EnumProcesses(DWORD* ids, DWORD cb, LPDWORD returned) {
  if (!ids || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<win::ProcessInfo> list = win::ListProcesses();
  // Only whole ids fit: a cb of 10 gives room for 2, and returned becomes at most 8. A longer list
  // is cut without an error, so a completely filled buffer may mean there are more.
  size_t room = cb / sizeof(DWORD);
  size_t n = 0;
  for (; n < list.size() && n < room; ++n)
    ids[n] = list[n].pid;
  *returned = static_cast<DWORD>(n * sizeof(DWORD));
  return TRUE;
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  // The leading :: selects the platform function; without it this function would call itself
  // without end.
  return ::GetModuleFileNameExW(process, module, name, size);
}

DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  if (!name || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WCHAR full[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameExW(process, module, full, MAX_PATH * 4);
  if (n == 0)
    return 0;
  std::wstring path(full, n);
  // Either kind of slash ends the folder part, so /opt/app/player gives player; a path without one
  // is used whole.
  size_t slash = path.find_last_of(L"/\\");
  std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
  wcsncpy_s(name, size, base.c_str(), _TRUNCATE);
  // Counts what was stored after truncation: player with a size of 4 is stored as pla and gives 3.
  return static_cast<DWORD>(wcslen(name));
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return ::InitCommonControlsEx(init);
}

}  // namespace melodex::sysdll
