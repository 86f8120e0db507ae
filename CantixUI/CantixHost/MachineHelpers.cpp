// Whether the machine can take the heavier work (ear-back while recording) without stutter.
#include <HBHost/CantixHelpers.h>
#include <win/sysinfo.h>

// Both limits are strict: 2 cores or 2000 MHz is not enough. A machine with a battery fails even
// when it is plugged in.
BOOL IsPowerfulMachine(DWORD cores, DWORD mhz, BYTE batteryFlag, BYTE batteryLifePercent) {
  return cores > 2 && mhz > 2000 && batteryFlag == BATTERY_FLAG_NO_BATTERY &&
                 batteryLifePercent == BATTERY_PERCENTAGE_UNKNOWN
             ? TRUE
             : FALSE;
}

// An unreadable power status counts as not powerful, so the answer errs towards the lighter work.
BOOL IsPowerfulMachineOnMains() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  SYSTEM_POWER_STATUS power;
  if (!GetSystemPowerStatus(&power))
    return FALSE;
  return IsPowerfulMachine(info.dwNumberOfProcessors, win::GetProcessorMHz(), power.BatteryFlag,
                           power.BatteryLifePercent);
}
