#pragma once
// Identity of the computer's first physical disk: serial number, model and firmware revision, in that order,
// as narrow ANSI-page text without trailing spaces. No state; every operation is static and any thread may call.
//
// On this system the identity comes from sysfs and udev instead of ATA IDENTIFY commands: the first disk is the
// first entry of /sys/block (in name order) that has a device (loop, ram, zram, device-mapper and md devices
// have none or are skipped); model from device/model, firmware from device/rev or device/firmware_rev, serial
// from device/serial, else from the /dev/disk/by-id link that points at the disk ("<bus>-<model>_<serial>").
#include <win/types.h>

#include <string>

class CHddFetcher {
 public:
  virtual ~CHddFetcher() = default;

  // True when the first disk was found; the three texts are written only then (cleared otherwise).
  static bool GetPhysicsDriveIdentify(std::string& serial, std::string& model, std::string& firmware);
  // The same in wide text; false also when any of the three texts is empty.
  static bool GetPhysicsDriveIdentify(std::wstring& serial, std::wstring& model, std::wstring& firmware);
  // True when the drive `letter` (see CDriveMap.h) lies on a disk attached through USB.
  static bool IsUsbDriver(wchar_t letter);
  // Text of IDENTIFY words first..last inclusive, high byte first, trailing spaces removed (leading kept).
  static std::string ConvertToString(const WORD* words, int first, int last);
  // There is no port access here: always false.
  static bool ReadDrivePortsInWin9X(std::string& serial, std::string& model, std::string& firmware);

  // The sysfs reader, with its roots given (the public calls use "/sys" and "/dev").
  static bool ReadFirstDisk(const std::string& sysRoot, const std::string& devRoot, std::string& serial,
                            std::string& model, std::string& firmware);
  // True when the native path lies on a block device whose sysfs path runs through a USB bus.
  static bool IsUsbPath(const std::string& nativePath, const std::string& sysRoot = "/sys");
};
