#pragma once
// Small system chores every deliverable uses. All static; no locks (the caches are written once with the same
// value by whichever thread comes first).
//
// On this system: processes start from an argument vector (never a shell) and there is no job object or token
// to take (the platform has neither), so the two process starters differ only in their flags; DNS servers come
// from /etc/resolv.conf; the hardening calls have nothing left to do (no current-folder library search, NX and
// glibc's heap checks are always on).
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <win/types.h>

class CUtil {
 public:
  static std::wstring GetQua();
  static BOOL ReadRegStr(HKEY root, LPCWSTR subKey, LPCWSTR valueName, std::wstring& out);
  static float CantixGetDPIScaling();
  static void SetMainHWnd(HWND window);
  static HWND GetMainHWnd();
  static BOOL GetCPUInfo(unsigned* processors, unsigned* mhz);
  static BOOL IsIPAddressA(const char* text);
  static BOOL IsIPAddress(const wchar_t* text);
  static unsigned GetTickDistance(DWORD first, DWORD second);
  static std::wstring CompressAndEncodeData(const std::wstring& text);
  static BOOL DumpCallStackInLog();
  static HANDLE CreateProcessWithCurrentProcessToken(LPCWSTR commandLine, DWORD* threadId);
  static HANDLE CreateProcessWithCurrentProcessToken2(LPCWSTR commandLine, DWORD* threadId);
  static BOOL FindProcessByProcessMap(const std::set<std::wstring>& names);
  static BOOL TerminalProcessByAppPath(LPCWSTR path);
  static BOOL TerminalProcessByAppPath(std::vector<std::wstring>& paths);
  static BOOL IsCurrentProcessRunInCompatibilityMode(BOOL remove);
  static BOOL GetParentProcessId(unsigned& id);
  static BOOL GetParentProcessName(std::wstring& name);
  static BOOL CheckWinSockServiceProviderState();
  static BOOL MusicShowWindow(HWND window, int show, const wchar_t* text);
  static BOOL MusicSetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags,
                                const wchar_t* text);
  static void FuckDLLHijack();
  static void EnableDEPProtect();
  static void EnableTerminationOnHeapCorruption();
  static BOOL GetDNSAddress(std::list<std::wstring>& out);
  static std::wstring GetDNSAddressString();
  static void GetIPAddressByName(const std::list<std::wstring>& names, std::multimap<std::wstring, std::wstring>& out);
  static unsigned long long DiffFileTime(const FILETIME& first, const FILETIME& second);
  static unsigned DiffFileTimeForProf(const FILETIME& first, const FILETIME& second);
  static std::wstring GetSpecialFolderPath(int csidl, BOOL create);
  static int CompressFiles(std::wstring& folder, const std::list<std::wstring>& files, BOOL keepPaths);
  static void OptimizeMemory();
  static void split(const std::wstring& text, std::vector<std::wstring>& out, const std::wstring& separator);

  // DNS servers of a resolv.conf file (GetDNSAddress reads /etc/resolv.conf).
  static BOOL ReadDNSServers(const char* resolvConf, std::list<std::wstring>& out);
};
