/*
 * Checks processor count, page size, power status and processor speed as read from the kernel's
 * files. Count and page size are compared with sysconf() on the real machine. The other tests
 * write a small tree of files into a temporary directory and make it the root for as long as a
 * RootGuard lives.
 */
#include <win/sysinfo.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testing/TestHome.h"

namespace {

namespace fs = std::filesystem;

// A copy of the kernel's trees with the given files ("sys/class/power_supply/BAT0/capacity" -> "80").
std::string FakeRoot(const std::map<std::string, std::string>& files) {
  const std::string root = vocora::testing::MakeTempDir("sysroot");
  for (const auto& [path, text] : files) {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    std::ofstream(root + "/" + path) << text << "\n";
  }
  // Made even when no files are given, so a machine without supplies has an empty directory here,
  // not a missing one.
  fs::create_directories(root + "/sys/class/power_supply");
  return root;
}

// The destructor drops the fake root even when a failed ASSERT leaves the test early. There is one
// root for the process, so guards must not overlap.
struct RootGuard {
  explicit RootGuard(const std::string& root) { win::SetSystemInfoRootForTesting(root); }
  ~RootGuard() { win::SetSystemInfoRootForTesting(""); }
};

TEST(SystemInfo, ProcessorsAndPageSizeAreThisMachines) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, DWORD(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwPageSize, DWORD(sysconf(_SC_PAGESIZE)));
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

TEST(SystemInfo, PowerStatusFromThePowerSupplies) {
  const std::string bat = "sys/class/power_supply/BAT0/";
  const std::string ac = "sys/class/power_supply/AC/";
  // With no mains entry the battery decides: discharging means offline, an empty bay means online.
  // A battery without a "present" file counts as present. The level flags can add up: 3 % is both
  // low and critical, while 20 % is just low.
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    BYTE line, flag, percent;
  } cases[] = {
      {"a desktop without supplies", {}, AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN},
      {"a desktop with a mains entry",
       {{ac + "type", "Mains"}, {ac + "online", "1"}},
       AC_LINE_ONLINE,
       BATTERY_FLAG_NO_BATTERY,
       BATTERY_PERCENTAGE_UNKNOWN},
      {"a laptop charging at 80 %",
       {{ac + "type", "Mains"},
        {ac + "online", "1"},
        {bat + "type", "Battery"},
        {bat + "present", "1"},
        {bat + "capacity", "80"},
        {bat + "status", "Charging"}},
       AC_LINE_ONLINE,
       BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING,
       80},
      {"a laptop on its battery at 20 %",
       {{ac + "type", "Mains"},
        {ac + "online", "0"},
        {bat + "type", "Battery"},
        {bat + "capacity", "20"},
        {bat + "status", "Discharging"}},
       AC_LINE_OFFLINE,
       BATTERY_FLAG_LOW,
       20},
      {"a discharging battery and no mains entry",
       {{bat + "type", "Battery"}, {bat + "capacity", "3"}, {bat + "status", "Discharging"}},
       AC_LINE_OFFLINE,
       BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL,
       3},
      {"an empty battery bay",
       {{bat + "type", "Battery"}, {bat + "present", "0"}},
       AC_LINE_ONLINE,
       BATTERY_FLAG_NO_BATTERY,
       BATTERY_PERCENTAGE_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so no supply from one case leaks into the next.
    RootGuard guard(FakeRoot(c.files));
    SYSTEM_POWER_STATUS s;
    ASSERT_TRUE(GetSystemPowerStatus(&s)) << c.what;
    EXPECT_EQ(s.ACLineStatus, c.line) << c.what;
    EXPECT_EQ(s.BatteryFlag, c.flag) << c.what;
    EXPECT_EQ(s.BatteryLifePercent, c.percent) << c.what;
    EXPECT_EQ(s.BatteryLifeTime, BATTERY_LIFE_UNKNOWN) << c.what;
  }
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

TEST(SystemInfo, ProcessorSpeedFromCpufreqElseCpuinfo) {
  {
    // cpufreq counts in kHz, so 3600000 gives 3600 MHz. It wins over the 1200 in cpuinfo, which is
    // the current speed and not the highest.
    RootGuard guard(FakeRoot({{"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3600000"},
                              {"proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 1200.000"}}));
    EXPECT_EQ(win::GetProcessorMHz(), 3600u);
  }
  {
    // Without cpufreq the cpuinfo line is used and rounded to the nearest: 2399.6 gives 2400,
    // where cutting off would give 2399.
    RootGuard guard(FakeRoot({{"proc/cpuinfo", "processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2399.6\n"}}));
    EXPECT_EQ(win::GetProcessorMHz(), 2400u);
  }
  {
    // With neither source the speed is 0, which callers have to take as unknown.
    RootGuard guard(FakeRoot({}));
    EXPECT_EQ(win::GetProcessorMHz(), 0u);
  }
}

}  // namespace
