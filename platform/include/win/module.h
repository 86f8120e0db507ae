#pragma once
// Loading libraries and plug-ins by their Windows names.
//
// Name rule (win::ModuleNameToFile): "\" is "/"; the last component "Name.dll" (any extension but ".so", any
// case of it, or none) is looked for as "libName.so", then "Name.so"; a last component ending in ".so" is taken
// as it stands. A relative name (folder parts included, "jrclient\jrclient.dll") is found under the program's
// folder (the folder of /proc/self/exe), an absolute one in its own folder. Nothing else is searched: dlopen is
// always given an absolute path, so the current folder and LD_LIBRARY_PATH can never supply a library.
//
// HMODULE values are dlopen handles (with glibc, the module's link map); GetModuleHandleW(nullptr) is the
// program. Libraries load with RTLD_NOW | RTLD_LOCAL. Failures: ERROR_MOD_NOT_FOUND when no file answers the
// name, ERROR_BAD_EXE_FORMAT when the file is there but does not load, ERROR_PROC_NOT_FOUND for a missing symbol.
#include <win/types.h>

#include <string>

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Flags have no effect.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
// Null: the program. Returns the characters copied without the terminator; a short buffer gets a cut,
// terminated copy, the result nSize and ERROR_INSUFFICIENT_BUFFER. Paths use "/".
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Null: the program. A name: the module when it is loaded (by the name rule, or a loaded module whose file name
// is what the rule makes of the name), else null with ERROR_MOD_NOT_FOUND. No reference is added.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS takes lpModuleName as an address inside the module. Without
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT a reference is added, to be given back with FreeLibrary.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

namespace win {

// The absolute native path that LoadLibraryW(name) would load, or "" when no file answers the name.
std::string ModuleNameToFile(const wchar_t* name);

}  // namespace win
