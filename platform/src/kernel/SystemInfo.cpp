// Processors and power supply, from the kernel's files.
#include <win/sysinfo.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Guards g_root, which SetSystemInfoRootForTesting() may replace while other threads read it.
std::mutex g_rootLock;
std::string g_root;

// Returns a copy taken under the lock, so callers build their paths without holding it. The root
// is a prefix: with "/tmp/x" the power folder becomes "/tmp/x/sys/class/power_supply".
std::string Root() {
  std::lock_guard<std::mutex> hold(g_rootLock);
  return g_root;
}

// The first line of a small kernel file, without its line end; empty when it cannot be read.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

// Writes *value only on success. The whole line must be a decimal number, so "12 kB" fails and
// leaves *value as the caller set it.
bool ReadNumber(const std::string& path, long long* value) {
  const std::string text = ReadLine(path);
  if (text.empty())
    return false;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  if (!end || *end)
    return false;
  *value = v;
  return true;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info)
    return;
  *info = SYSTEM_INFO{};
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  // sysconf() returns -1 on failure, so a page size that is not positive falls back to 4096; the
  // processor count below falls back to 1 in the same way.
  info->dwPageSize = page > 0 ? DWORD(page) : 4096;
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(info->dwAllocationGranularity));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x00007FFFFFFEFFFFull));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = online > 0 ? DWORD(online) : 1;
  // Shifting by the full width of DWORD_PTR would be undefined, so that count and larger ones
  // become 0 here and select the all-ones mask. With 8 processors the mask is (1 << 8) - 1 = 0xFF.
  const DWORD bits = info->dwNumberOfProcessors < sizeof(DWORD_PTR) * 8 ? info->dwNumberOfProcessors : 0;
  info->dwActiveProcessorMask = bits ? (DWORD_PTR(1) << bits) - 1 : ~DWORD_PTR(0);
}

// Gathers facts over all supplies first and fills *status only after the loop, because the AC line
// state may depend on a battery read later than the mains entry.
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status)
    return FALSE;
  const std::string folder = Root() + "/sys/class/power_supply";
  bool mains = false, mainsOnline = false, battery = false, charging = false, discharging = false;
  long long capacity = -1;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      const std::string supply = folder + "/" + e->d_name;
      const std::string type = ReadLine(supply + "/type");
      long long value = 0;
      if (type == "Mains") {
        mains = true;
        if (ReadNumber(supply + "/online", &value) && value)
          mainsOnline = true;
      } else if (type == "Battery") {
        // A bay that reports present = 0 counts as no battery. When the file is missing the
        // battery is taken as present.
        if (ReadNumber(supply + "/present", &value) && !value)
          continue;
        const std::string state = ReadLine(supply + "/status");
        // The percentage comes from the first present battery alone, while the charging states
        // below are merged over all of them. A value outside 0 to 100 leaves capacity at -1,
        // meaning unknown.
        if (!battery && ReadNumber(supply + "/capacity", &value) && value >= 0 && value <= 100)
          capacity = value;
        battery = true;
        charging = charging || state == "Charging";
        discharging = discharging || state == "Discharging";
      }
    }
    closedir(d);
  }
  *status = SYSTEM_POWER_STATUS{};
  // Without a mains entry the answer is inferred from the batteries: offline only if one is
  // discharging. A machine with no supplies listed is therefore online.
  status->ACLineStatus = (mains ? mainsOnline : !discharging) ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  status->BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  status->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  if (!battery) {
    status->BatteryFlag = BATTERY_FLAG_NO_BATTERY;
    status->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    return TRUE;
  }
  BYTE flag = 0;
  // From 33 to 66 no level bit is set, so 50 gives 0, or just the charging bit.
  if (capacity < 0)
    flag = BATTERY_FLAG_UNKNOWN;
  else if (capacity < 5)
    flag = BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL;
  else if (capacity < 33)
    flag = BATTERY_FLAG_LOW;
  else if (capacity > 66)
    flag = BATTERY_FLAG_HIGH;
  if (charging && flag != BATTERY_FLAG_UNKNOWN)
    flag |= BATTERY_FLAG_CHARGING;
  status->BatteryFlag = flag;
  status->BatteryLifePercent = capacity < 0 ? BATTERY_PERCENTAGE_UNKNOWN : BYTE(capacity);
  return TRUE;
}

namespace win {

// Prefers the maximum frequency in kHz (3600000 gives 3600) and falls back to the first positive
// "cpu MHz" line of cpuinfo, rounded to nearest (2399.998 gives 2400). Returns 0 when neither
// source has a number.
DWORD GetProcessorMHz() {
  const std::string root = Root();
  long long khz = 0;
  if (ReadNumber(root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", &khz) && khz > 0)
    return DWORD(khz / 1000);
  std::ifstream in(root + "/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "cpu MHz") != 0)
      continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    const double mhz = strtod(line.c_str() + colon + 1, nullptr);
    if (mhz > 0)
      return DWORD(mhz + 0.5);
  }
  return 0;
}

void SetSystemInfoRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_rootLock);
  g_root = root;
}

}  // namespace win
