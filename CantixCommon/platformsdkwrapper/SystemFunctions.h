#pragma once
// What the built-in "system" libraries answer on this system (see PlatformSdkWrapper.h). They take the Win32
// arguments and results; they live in their own namespace so that they never clash with the platform layer.
#include <CantixCommon/PlatformSdkWrapper.h>

namespace melodex::sysdll {

// Version.dll, over the version record of the file (identity/VersionRecord.h). The block holds the fixed file
// information ("\"), one translation ("\VarFileInfo\Translation": language 0x0804, code page 1200) and the
// strings "ProductName" and "FileVersion" under "\StringFileInfo\080404b0\".
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD len, LPVOID data);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len);

// PSAPI.dll, over the platform's process list. Only a process's main executable is known: EnumProcessModules
// lists one module (null, which GetModuleFileNameExW takes as the executable).
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed);
BOOL EnumProcesses(DWORD* ids, DWORD cb, LPDWORD returned);
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);

// COMCTL32.DLL: there are no common controls to register; a well-formed request succeeds.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

}  // namespace melodex::sysdll
