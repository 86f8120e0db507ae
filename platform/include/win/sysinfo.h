#pragma once
// What the system says about the machine: its processors, their rated speed and its power supply. Read from
// sysconf, /sys/devices/system/cpu, /proc/cpuinfo and /sys/class/power_supply at each call (a test may point the
// layer at a copy of those trees). Any thread.
#include <win/types.h>

#include <string>

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xffff

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// The processors online, the page size and the architecture of this build.
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);

#define AC_LINE_OFFLINE 0
#define AC_LINE_ONLINE 1
#define AC_LINE_UNKNOWN 255
#define BATTERY_FLAG_HIGH 1
#define BATTERY_FLAG_LOW 2
#define BATTERY_FLAG_CRITICAL 4
#define BATTERY_FLAG_CHARGING 8
#define BATTERY_FLAG_NO_BATTERY 128
#define BATTERY_FLAG_UNKNOWN 255
#define BATTERY_PERCENTAGE_UNKNOWN 255
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFF

typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

// From the power supplies the kernel lists: without a battery the flag is BATTERY_FLAG_NO_BATTERY and the
// percentage unknown (what a desktop reports); a battery gives its capacity, a flag of high (> 66 %), low
// (< 33 %) or critical (< 5 %) and the charging bit. The line is online when a mains supply is, or, without a
// mains entry, when no battery discharges. Life times are unknown. FALSE only for a null argument.
BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);

namespace win {

// The processor's rated speed in MHz (what the original system keeps as "~MHz"): cpufreq's maximum of the first
// processor, else the first "cpu MHz" of /proc/cpuinfo; 0 when neither says.
DWORD GetProcessorMHz();
// Reads "<root>/sys/..." and "<root>/proc/cpuinfo" instead of the system's own; "" restores them. For tests.
void SetSystemInfoRootForTesting(const std::string& root);

}  // namespace win
