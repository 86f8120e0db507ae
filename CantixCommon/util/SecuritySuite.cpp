// Whether the maker's PC security suite runs. Its key and program names are ours to choose: the suite itself is
// not part of this system, so on a machine without it every answer is "not running".
#include <CantixCommon/CFrequenceControl.h>
#include <CantixCommon/Misc.h>
#include <CantixCommon/SignerCheck.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/sync.h>

#include <mutex>

namespace melodex {
namespace {

constexpr const wchar_t* kSuiteKey = L"SOFTWARE\\Norvane\\PCSecurity";
constexpr const wchar_t* kRealTimeProgram = L"pcsecurityrtp.exe";

bool ProgramRuns() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    CStringW name = entry.szExeFile;
    name.MakeLower();
    found = name == kRealTimeProgram;
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

CStringW GetPCSecurityInstallDir() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSuiteKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return CStringW();
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS rc = RegQueryValueExW(key, L"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return CStringW();
  return CStringW(value);
}

BOOL IsPCSecurityRunning() {
  static std::mutex lock;
  static CFrequenceControl limiter(20000, 20);
  static BOOL answer = FALSE;
  std::lock_guard<std::mutex> hold(lock);
  if (answer || !limiter.IsFrequenceOK())
    return answer;
  if (!ProgramRuns())
    return answer;
  CStringW folder = GetPCSecurityInstallDir();
  if (folder.IsEmpty())
    return answer;
  wchar_t last = folder[folder.GetLength() - 1];
  if (last != L'\\' && last != L'/')
    folder += L"/";
  answer = IsFileSignedByNorvane(folder + kRealTimeProgram);
  return answer;
}

}  // namespace melodex
