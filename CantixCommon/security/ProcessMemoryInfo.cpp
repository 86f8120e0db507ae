#include <CantixCommon/Log.h>
#include <CantixCommon/ProcessMemoryInfo.h>
#include <win/process.h>
#include <win/sync.h>

#include <fstream>
#include <sstream>
#include <string>

namespace melodex {

namespace {

// VmHWM / VmRSS of /proc/<pid>/status (kB) and the fault counts of /proc/<pid>/stat.
bool ReadCounters(DWORD pid, _PROCESS_MEMORY_INFO* out) {
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  std::ifstream stat(base + "/stat");
  if (!status || !stat)
    return false;
  unsigned long long hwm = 0, rss = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0)
      hwm = std::stoull(line.substr(6));
    else if (line.rfind("VmRSS:", 0) == 0)
      rss = std::stoull(line.substr(6));
  }
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long minflt = 0, majflt = 0;
  // After the name: state (3), ..., minflt (10), cminflt (11), majflt (12).
  for (int i = 3; i <= 12 && fields >> field; ++i) {
    if (i == 10)
      minflt = std::stoull(field);
    else if (i == 12)
      majflt = std::stoull(field);
  }
  out->PageFaultCount = static_cast<DWORD>(minflt + majflt);
  out->PeakWorkingSetSize = static_cast<DWORD>(hwm * 1024);
  out->WorkingSetSize = static_cast<DWORD>(rss * 1024);
  return true;
}

}  // namespace

void GetMelodexMemInfo(DWORD processId, _PROCESS_MEMORY_INFO* out) {
  if (!out)
    return;
  *out = {};
  WriteLog(kLogInfo, L"GetMelodexMemInfo(), Process ID: %u", static_cast<unsigned>(processId));
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (!process)
    return;
  if (!ReadCounters(processId, out)) {
    *out = {};
    WriteLog(kLogError, L"GetMelodexMemInfo(), GetProcessMemoryInfo failed, err = %d", static_cast<int>(ERROR_ACCESS_DENIED));
  }
  CloseHandle(process);
}

}  // namespace melodex
