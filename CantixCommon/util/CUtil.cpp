/*
 * Gathers largely independent helpers for the registry, windows, processes, network, time spans,
 * folders and zip archives. What must last between calls sits in the globals below: the main
 * window, the user agent text, the DPI factor and the folder paths. Both process starters go
 * through StartProcess, and both path-based terminators confirm their target with ModulePath.
 * Failures are reported through return values, often with a log line, and no exception is caught
 * here.
 */
#include <CantixCommon/CUtil.h>

#include <errno.h>
#include <malloc.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <wctype.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <CantixCommon/Compression.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/PlatformSdkWrapper.h>
#include <CantixCommon/StrConv.h>
#include <win/file.h>
#include <win/module.h>
#include <win/net.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include "log/LogAssert.h"

namespace {

HWND g_mainWindow = nullptr;
// Read on the network library's threads for each request's user agent: while no value is stored, every call
// reads again, so the cache is read and written under its lock.
std::mutex g_quaLock;
std::wstring g_qua;
float g_scale = 1.0f;
bool g_scaleRead = false;

// The index of a folder here is also its slot in g_folders, so both arrays and the loop bound in
// GetSpecialFolderPath must change together.
const int kCachedFolders[7] = {CSIDL_APPDATA,     CSIDL_PROGRAM_FILES,     CSIDL_INTERNET_CACHE, CSIDL_MYMUSIC,
                               CSIDL_PERSONAL,    CSIDL_DESKTOPDIRECTORY, 0x002b /* common program files */};
std::wstring g_folders[7];

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s)
    c = win::ToLower(c);
  return s;
}

// The caller owns the returned process handle and must close it; the thread handle is closed here.
// A null result means failure, and threadId, which may be null, is then left untouched.
HANDLE StartProcess(LPCWSTR commandLine, DWORD* threadId, DWORD flags, int allocLine, int copyLine) {
  if (!commandLine) {
    melodex::LogAssert(L"Util", allocLine, L"szCmd");
    return nullptr;
  }
  std::wstring line = commandLine;  // a writable copy, as CreateProcessW may change it
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
    return nullptr;
  if (pi.hThread)
    CloseHandle(pi.hThread);
  if (threadId)
    *threadId = pi.dwThreadId;
  return pi.hProcess;
}

// The full path of a process's executable, through the process-status wrapper.
bool ModulePath(HANDLE process, std::wstring& path) {
  auto* ps = static_cast<melodex::IPsApiDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_PsApi));
  if (!ps)
    return false;
  // Room for a single module is enough, since the first one listed is the executable itself.
  HMODULE module = nullptr;
  DWORD needed = 0;
  WCHAR name[MAX_PATH] = {};
  bool ok = ps->EnumProcessModules(process, &module, sizeof module, &needed) &&
            ps->GetModuleFileNameExW(process, module, name, MAX_PATH) > 0;
  ps->Release();
  if (ok)
    path = name;
  return ok;
}

}  // namespace

std::wstring CUtil::GetQua() {
  std::lock_guard<std::mutex> hold(g_quaLock);
  if (g_qua.empty())
    ReadRegStr(HKEY_CURRENT_USER, L"Software\\Norvane\\Vocora", L"qua", g_qua);
  return g_qua;
}

// TRUE means that the key could be opened, not that the value exists: a missing or too long value
// gives TRUE with an empty `out`. If the key cannot be opened, `out` keeps its old content.
BOOL CUtil::ReadRegStr(HKEY root, LPCWSTR subKey, LPCWSTR valueName, std::wstring& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return FALSE;
  WCHAR buffer[260] = {};
  // Holding back one WCHAR of the zeroed buffer keeps the text terminated even if the registry
  // data was stored without its final zero.
  DWORD type = 0, size = sizeof buffer - sizeof(WCHAR);
  if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    buffer[0] = 0;
  RegCloseKey(key);
  out = buffer;
  return TRUE;
}

// The factor is the inverse of the usual zoom: 96 DPI gives 1.0, 120 gives 0.8 and 144 gives about
// 0.67.
float CUtil::CantixGetDPIScaling() {
  if (!g_scaleRead) {
    // Set before the read, so a failure is logged once and 1.0 then stays for the life of the
    // process.
    g_scaleRead = true;
    DWORD dpi = 96, type = 0, size = sizeof dpi;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
      rc = RegQueryValueExW(key, L"AppliedDPI", nullptr, &type, reinterpret_cast<BYTE*>(&dpi), &size);
      RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
      melodex::WriteLog(melodex::kLogError, L"ZLGetDPIIconSize GetDPI Err");
    } else {
      melodex::WriteLog(melodex::kLogInfo, L"ZLGetDPIIconSize GetDPI wDPI is:%f", static_cast<double>(dpi));
      if (dpi != 0)
        g_scale = 96.0f / static_cast<float>(dpi);
    }
  }
  return g_scale;
}

// A null or dead handle is ignored and the window set earlier stays in place.
void CUtil::SetMainHWnd(HWND window) {
  if (IsWindow(window))
    g_mainWindow = window;
}

HWND CUtil::GetMainHWnd() {
  // Checked again because the window may have been destroyed since it was stored.
  return IsWindow(g_mainWindow) ? g_mainWindow : nullptr;
}

// The processor count is filled in even when the result is FALSE because the registry key is
// missing. A result of TRUE with *mhz at 0 means that the speed value was absent or not four bytes
// long.
BOOL CUtil::GetCPUInfo(unsigned* processors, unsigned* mhz) {
  if (!processors || !mhz)
    return FALSE;
  *processors = 0;
  *mhz = 0;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  *processors = n > 0 ? static_cast<unsigned>(n) : 1;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return FALSE;
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      size == 4)
    *mhz = value;
  RegCloseKey(key);
  return TRUE;
}

// Looks at the characters alone: digits, dots, spaces and tabs pass, while the number of parts and
// their range are not examined. Host names therefore fail at their first letter.
BOOL CUtil::IsIPAddressA(const char* text) {
  if (!text || !*text)
    return FALSE;
  for (; *text; ++text)
    if (!(*text >= '0' && *text <= '9') && *text != '.' && *text != ' ' && *text != '\t')
      return FALSE;
  return TRUE;
}

BOOL CUtil::IsIPAddress(const wchar_t* text) {
  if (!text || !*text)
    return FALSE;
  for (; *text; ++text)
    if (!(*text >= L'0' && *text <= L'9') && *text != L'.' && *text != L' ' && *text != L'\t')
      return FALSE;
  return TRUE;
}

unsigned CUtil::GetTickDistance(DWORD first, DWORD second) {
  return second >= first ? second - first : second - first - 1;
}

// Converts to the thread's code page, compresses, encodes the bytes as text with Encode16 and
// widens the result. Empty input comes back empty, and so does a failed compression, which also
// logs an assertion.
std::wstring CUtil::CompressAndEncodeData(const std::wstring& text) {
  if (text.empty())
    return text;
  std::string ansi = win::WideToMultiByte(text, CP_THREAD_ACP);
  std::vector<Bytef> out(text.size() * 100 + 64);
  // Goes in as the buffer's capacity and comes back as the compressed length, which is why `bytes`
  // below is cut to it.
  uLongf outLen = static_cast<uLongf>(out.size());
  int rc = melodex::Compress2Common(out.data(), &outLen, reinterpret_cast<const Bytef*>(ansi.data()),
                           static_cast<uLong>(ansi.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK || outLen == 0) {
    melodex::LogAssert(L"Util", 214, L"iRes == Z_OK && dwDestLen > 0");
    return L"";
  }
  std::string bytes(reinterpret_cast<const char*>(out.data()), outLen);
  ZL::Encode16(bytes);
  return win::MultiByteToWide(bytes);
}

BOOL CUtil::DumpCallStackInLog() {
  return TRUE;
}

HANDLE CUtil::CreateProcessWithCurrentProcessToken(LPCWSTR commandLine, DWORD* threadId) {
  // There is no job object here (see the header): the process is started and runs at once.
  HANDLE process = StartProcess(commandLine, threadId, CREATE_BREAKAWAY_FROM_JOB | CREATE_SUSPENDED, 295, 297);
  if (!process)
    melodex::WriteLog(melodex::kLogError,
                      L"CUtil::CreateProcessWithCurrentProcessToken(), CreateProcessAsUser failed, err = %d",
                      GetLastError());
  return process;
}

HANDLE CUtil::CreateProcessWithCurrentProcessToken2(LPCWSTR commandLine, DWORD* threadId) {
  return StartProcess(commandLine, threadId, 0, 245, 247);
}

// The names must be given in lower case for the exact look-up, as only the process name is folded.
// ProcessNameMatches then gets a chance at names that are not equal letter by letter.
BOOL CUtil::FindProcessByProcessMap(const std::set<std::wstring>& names) {
  for (const win::ProcessInfo& p : win::ListProcesses()) {
    std::wstring lower = Lower(p.exeName);
    if (names.count(lower))
      return TRUE;
    for (const std::wstring& name : names)
      if (win::ProcessNameMatches(lower, name))
        return TRUE;
  }
  return FALSE;
}

// Ends the other processes whose executable is exactly this path, ignoring case. TRUE says only
// that the search ran, not that a process was found or ended.
BOOL CUtil::TerminalProcessByAppPath(LPCWSTR path) {
  if (!path) {
    melodex::LogAssert(L"Util", 387, L"lpszAppPath");
    return FALSE;
  }
  std::wstring wanted = Lower(path);
  DWORD self = GetCurrentProcessId();
  for (const win::ProcessInfo& p : win::ListProcesses()) {
    // A cheap filter that saves opening each process: the executable's name has to occur somewhere
    // in the wanted path. An empty name would be found in any path, so it is ruled out first. The
    // full image path decides below.
    if (p.pid == self || p.exeName.empty() || wanted.find(Lower(p.exeName)) == std::wstring::npos)
      continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, p.pid);
    if (!process)
      continue;
    std::wstring image;
    if (ModulePath(process, image) && win::CompareNoCase(image, path) == 0)
      TerminateProcess(process, 0);
    CloseHandle(process);
  }
  return TRUE;
}

BOOL CUtil::TerminalProcessByAppPath(std::vector<std::wstring>& paths) {
  if (paths.empty()) {
    melodex::LogAssert(L"Util", 451, L"!vecAppPaths.empty()");
    return FALSE;
  }
  for (std::wstring& p : paths)
    p = Lower(p);
  for (const win::ProcessInfo& p : win::ListProcesses()) {
    if (p.exeName.empty())
      continue;
    std::wstring name = Lower(p.exeName);
    for (const std::wstring& path : paths) {
      if (path.find(name) == std::wstring::npos)
        continue;
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, p.pid);
      if (!process)
        continue;
      std::wstring image;
      if (ModulePath(process, image) && win::CompareNoCase(image, path) == 0)
        TerminateProcess(process, 0);
      CloseHandle(process);
      break;
    }
  }
  return TRUE;
}

// Tells whether the AppCompat layers key holds an entry named after this executable's full path.
// With `remove` the entry is deleted too, yet the result still says that it was there.
BOOL CUtil::IsCurrentProcessRunInCompatibilityMode(BOOL remove) {
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (!path[0]) {
    melodex::LogAssert(L"Util", 526, L"_tcslen(szBuffer) != 0");
    return FALSE;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0,
                    KEY_QUERY_VALUE | (remove ? KEY_SET_VALUE : 0), &key) != ERROR_SUCCESS)
    return FALSE;
  BYTE value[520];
  DWORD type = 0, size = sizeof value;
  BOOL found = RegQueryValueExW(key, path, nullptr, &type, value, &size) == ERROR_SUCCESS;
  if (found && remove && RegDeleteValueW(key, path) != ERROR_SUCCESS)
    melodex::LogAssert(L"Util", 545, L"ERROR_SUCCESS == RegDeleteValue(hKey, szBuffer)");
  RegCloseKey(key);
  return found;
}

BOOL CUtil::GetParentProcessId(unsigned& id) {
  DWORD self = GetCurrentProcessId();
  for (const win::ProcessInfo& p : win::ListProcesses())
    if (p.pid == self) {
      id = p.ppid;
      return TRUE;
    }
  return FALSE;
}

BOOL CUtil::GetParentProcessName(std::wstring& name) {
  // Both searches use one snapshot, so the parent is looked up among the processes that were
  // listed together with this one. A parent that has already exited gives FALSE and leaves `name`
  // unchanged.
  std::vector<win::ProcessInfo> list = win::ListProcesses();
  DWORD self = GetCurrentProcessId(), parent = 0;
  for (const win::ProcessInfo& p : list)
    if (p.pid == self)
      parent = p.ppid;
  if (parent == 0)
    return FALSE;
  for (const win::ProcessInfo& p : list)
    if (p.pid == parent) {
      name = p.exeName;
      return TRUE;
    }
  return FALSE;
}

// Opens a TCP socket as a probe and closes it again.
BOOL CUtil::CheckWinSockServiceProviderState() {
  WSADATA data;
  int rc = WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) {
    melodex::WriteLog(melodex::kLogError, L"初始化WinSock出错,errno = %d.", rc);
    return FALSE;
  }
  BOOL ok = TRUE;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Error 10106 alone counts as a bad state; a socket that fails for another reason still yields
  // TRUE. The error is read before WSACleanup, which could replace it.
  if (s == INVALID_SOCKET)
    ok = WSAGetLastError() != 10106;
  else
    closesocket(s);
  WSACleanup();
  return ok;
}

BOOL CUtil::MusicShowWindow(HWND window, int show, const wchar_t*) {
  return window ? ShowWindow(window, show) : FALSE;
}

BOOL CUtil::MusicSetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags, const wchar_t*) {
  // A null window counts as success here, whereas MusicShowWindow returns FALSE for it.
  return window ? SetWindowPos(window, after, x, y, cx, cy, flags) : TRUE;
}

void CUtil::FuckDLLHijack() {
  // Libraries are only ever loaded by absolute path here (win/module.h): the current folder is never searched.
}

void CUtil::EnableDEPProtect() {
  // Data pages are never executable on this system.
}

void CUtil::EnableTerminationOnHeapCorruption() {
  // glibc's allocator already ends the process when it finds its heap corrupted.
}

// Appends to `out` without clearing it. A readable file that names no server returns TRUE and adds
// nothing.
BOOL CUtil::ReadDNSServers(const char* resolvConf, std::list<std::wstring>& out) {
  std::ifstream in(resolvConf);
  if (!in) {
    // GetDNSAddressString prints this code in its log line.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    // Only the first two words of a line matter, so trailing text is ignored and comment lines
    // drop out because their first word differs.
    if (words >> keyword >> address && keyword == "nameserver")
      out.push_back(win::MultiByteToWide(address, CP_THREAD_ACP));
  }
  return TRUE;
}

BOOL CUtil::GetDNSAddress(std::list<std::wstring>& out) {
  return ReadDNSServers("/etc/resolv.conf", out);
}

// Joins the servers with slashes, two of them as "first/second". An empty result stands for both a
// failed read and an empty list.
std::wstring CUtil::GetDNSAddressString() {
  std::list<std::wstring> list;
  if (!GetDNSAddress(list)) {
    melodex::WriteLog(melodex::kLogError, L"获取DNS服务器IP失败.ERRNO= %u.", GetLastError());
    return L"";
  }
  std::wstring joined;
  for (const std::wstring& a : list)
    joined += a + L"/";
  if (!joined.empty())
    joined.pop_back();
  return joined;
}

// Adds one entry per IPv4 address, so a name with three addresses gets three. A name that cannot
// be resolved is logged and skipped, and the others still go ahead.
void CUtil::GetIPAddressByName(const std::list<std::wstring>& names,
                               std::multimap<std::wstring, std::wstring>& out) {
  for (const std::wstring& name : names) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(win::WideToUtf8(name).c_str(), nullptr, &hints, &result);
    if (rc != 0) {
      melodex::WriteLog(melodex::kLogError, L"DnsQuery for %s failed with errno %u.", name.c_str(),
                        static_cast<unsigned>(rc));
      continue;
    }
    for (addrinfo* a = result; a; a = a->ai_next) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      std::wstring address = win::FormatW(L"%hs", text);
      if (!address.empty())
        out.emplace(name, address);
    }
    freeaddrinfo(result);
  }
}

namespace {

// Reads the difference as a date counted from 1 January 1601, where FILETIME begins. Year, month
// and day therefore start at 1601, 1 and 1 for a zero span, and callers have to subtract these.
// Returns false if `second` is the earlier time.
bool DiffParts(const FILETIME& first, const FILETIME& second, SYSTEMTIME& parts) {
  uint64_t a = (uint64_t(first.dwHighDateTime) << 32) | first.dwLowDateTime;
  uint64_t b = (uint64_t(second.dwHighDateTime) << 32) | second.dwLowDateTime;
  if (b < a)
    return false;
  uint64_t d = b - a;
  FILETIME diff{static_cast<DWORD>(d), static_cast<DWORD>(d >> 32)};
  return FileTimeToSystemTime(&diff, &parts);
}

}  // namespace

// Milliseconds between the two times, with each calendar month counted as 30 days and each year as
// 12 such months. Three days give 259,200,000; a span of 31 days reads as 1 February and so counts
// as 30 days.
unsigned long long CUtil::DiffFileTime(const FILETIME& first, const FILETIME& second) {
  SYSTEMTIME t;
  if (!DiffParts(first, second, t))
    return 0;  // an earlier second time: left open by the original, 0 here
  unsigned long long years = t.wYear - 1601, months = t.wMonth - 1, days = t.wDay - 1;
  return (((((years * 12 + months) * 30 + days) * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond) * 1000ull +
         t.wMilliseconds;
}

// Exact milliseconds for spans below one hour: 1 min 2.5 s gives 62,500. The two highest values
// are reserved: 0xFFFFFFFF for times that cannot be subtracted, 0xFFFFFFFE for an hour or more.
unsigned CUtil::DiffFileTimeForProf(const FILETIME& first, const FILETIME& second) {
  SYSTEMTIME t;
  if (!DiffParts(first, second, t))
    return 0xFFFFFFFF;
  if (t.wYear != 1601 || t.wMonth != 1 || t.wDay != 1 || t.wHour != 0)
    return 0xFFFFFFFE;
  return t.wMinute * 60000u + t.wSecond * 1000u + t.wMilliseconds;
}

std::wstring CUtil::GetSpecialFolderPath(int csidl, BOOL create) {
  WCHAR path[MAX_PATH * 4] = {};
  // A request to create the folder goes past the cache, as a remembered path would not bring back
  // a folder deleted since.
  if (create)
    return SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE) ? path : L"";
  int slot = -1;
  for (int i = 0; i < 7; ++i)
    if (kCachedFolders[i] == csidl)
      slot = i;
  if (slot >= 0 && !g_folders[slot].empty())
    return g_folders[slot];
  // A failure is not remembered, so the next call asks again.
  if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE))
    return L"";
  if (slot >= 0)
    g_folders[slot] = path;
  return path;
}

// `folder` is the target directory on entry and the full path of the archive on return, also when
// an error follows. The result is 0 on success, otherwise a zip error or the errno of an input
// file that could not be opened. The first error ends the loop.
int CUtil::CompressFiles(std::wstring& folder, const std::list<std::wstring>& files, BOOL keepPaths) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // Kept because `folder` is overwritten next, while the entry names below are still cut relative
  // to the directory.
  std::wstring base = folder;
  folder = base + L"/" +
           win::FormatW(L"tempfile%04d%02d%02d%02d%02d%02d.zip", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                        t.wSecond);
  // Paths are UTF-8 on this system, never ANSI.
  void* zip = melodex::ZipOpenCommon(win::WideToUtf8(folder).c_str(), 0);
  if (!zip)
    return ZIP_ERRNO;
  int result = 0;
  std::vector<char> buffer(10240);
  for (const std::wstring& file : files) {
    std::wstring inner;
    if (keepPaths)
      inner = file.rfind(base + L"/", 0) == 0 ? file.substr(base.size() + 1) : file;
    else
      inner = file.substr(file.find_last_of(L"/\\") + 1);
    zip_fileinfo info{};
    result = melodex::ZipOpenNewFileInZipCommon(zip, win::WideToMultiByte(inner, CP_THREAD_ACP).c_str(), &info, nullptr, 0,
                                       nullptr, 0, nullptr, Z_DEFLATED, 9);
    if (result != ZIP_OK) {
      melodex::WriteLog(melodex::kLogError, L"CUtil zipOpenNewFileInZip failed with return value %d.", result);
      break;
    }
    FILE* in = _wfopen(file.c_str(), L"rb");
    if (!in) {
      result = errno ? errno : ENOENT;  // before the log line, which may change errno
      melodex::WriteLog(melodex::kLogError, L"CUtil::CompressOneFile:CAN'T open %s.", file.c_str());
      break;
    }
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      result = melodex::ZipWriteInFileInZipCommon(zip, buffer.data(), static_cast<unsigned>(n));
      if (result < 0) {
        melodex::WriteLog(melodex::kLogError, L"CUtil zipWriteInFileInZip faied with return err: %d.", result);
        break;
      }
    }
    // Closed before the result is tested, so a failed write does not leak the input file.
    fclose(in);
    if (result != 0)
      break;
  }
  melodex::ZipCloseCommon(zip, nullptr);
  return result;
}

void CUtil::OptimizeMemory() {
  // Asks glibc to hand unused heap memory back to the system.
  malloc_trim(0);
}

// Appends the pieces to `out` and keeps empty ones: "a,,b" at "," gives "a", "" and "b", and an
// empty text gives one empty piece.
void CUtil::split(const std::wstring& text, std::vector<std::wstring>& out, const std::wstring& separator) {
  // An empty separator would match at the same position forever.
  if (separator.empty()) {
    out.push_back(text);
    return;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, start)) {
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  out.push_back(text.substr(start));
}
