/*
 * Identifies the machine's first real disk from sysfs and tells whether a path or a drive letter
 * sits on USB. ReadFirstDisk does the search and takes its roots as arguments; the narrow
 * GetPhysicsDriveIdentify runs it on the live system and converts the result to the ANSI page, and
 * the wide one builds on the narrow one but accepts only a complete answer.
 */
#include <CantixCommon/CHddFetcher.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <CantixCommon/CDriveMap.h>
#include <win/text.h>

#include "identity/SysfsList.h"

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  return s;
}

std::string Trim(std::string s) {
  s = TrimRight(s);
  size_t i = s.find_first_not_of(" \t");
  return i == std::string::npos ? std::string() : s.substr(i);
}

std::string ReadSmall(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  // The cut comes before the trimming, so the result never exceeds 256 bytes. A file that cannot
  // be opened gives an empty string, which callers treat as "no value".
  if (text.size() > 256)
    text.resize(256);
  return Trim(text);
}

bool IsVirtualDisk(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"})
    if (name.rfind(prefix, 0) == 0)
      return true;
  return false;
}

// Serial from a by-id link "<bus>-<model>_<serial>" that resolves to the disk itself.
std::string SerialFromById(const std::string& devRoot, const std::string& disk) {
  std::string folder = devRoot + "/disk/by-id";
  for (const std::string& name : melodex::ListSysfsDir(folder)) {
    // Partition links are passed over, as are the wwn- and nvme-eui names, whose last part would
    // not be taken as a serial.
    if (name.find("-part") != std::string::npos || name.rfind("wwn-", 0) == 0 || name.rfind("nvme-eui", 0) == 0)
      continue;
    char target[PATH_MAX];
    ssize_t n = readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    // readlink writes no terminator; the size passed above leaves room for this one.
    target[n] = 0;
    std::string t = target;
    // The slash is part of the comparison, so the whole last path component must match: for disk
    // "sda", the target "../../sda" is compared from index 5, "/sda".
    if (t.size() < disk.size() + 1 || t.compare(t.size() - disk.size() - 1, std::string::npos, "/" + disk) != 0)
      continue;
    // The last underscore counts because a model may hold underscores itself: "ata-AB_C_123" gives
    // "123". A name with nothing after it is skipped for the next link.
    size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < name.size())
      return name.substr(underscore + 1);
  }
  return {};
}

}  // namespace

bool CHddFetcher::ReadFirstDisk(const std::string& sysRoot, const std::string& devRoot, std::string& serial,
                                std::string& model, std::string& firmware) {
  for (const std::string& disk : melodex::ListSysfsDir(sysRoot + "/block")) {
    std::string device = sysRoot + "/block/" + disk + "/device";
    struct stat st;
    // A block device without a device entry has no hardware attributes to read, so it is skipped
    // like the virtual ones.
    if (IsVirtualDisk(disk) || stat(device.c_str(), &st) != 0)
      continue;
    std::string m = ReadSmall(device + "/model");
    std::string f = ReadSmall(device + "/rev");
    if (f.empty())
      f = ReadSmall(device + "/firmware_rev");
    std::string s = ReadSmall(device + "/serial");
    if (s.empty())
      s = SerialFromById(devRoot, disk);
    // One of model and serial is enough to settle on this disk; firmware alone is not. The outputs
    // are set only from here on, so a failed search leaves them untouched.
    if (m.empty() && s.empty())
      continue;
    serial = s;
    model = m;
    firmware = f;
    return true;
  }
  return false;
}

bool CHddFetcher::GetPhysicsDriveIdentify(std::string& serial, std::string& model, std::string& firmware) {
  serial.clear();
  model.clear();
  firmware.clear();
  std::string s, m, f;
  if (!ReadFirstDisk("/sys", "/dev", s, m, f))
    return false;
  // sysfs gives UTF-8 (in practice ASCII); callers expect the ANSI page.
  serial = win::WideToMultiByte(win::Utf8ToWide(s));
  model = win::WideToMultiByte(win::Utf8ToWide(m));
  firmware = win::WideToMultiByte(win::Utf8ToWide(f));
  return true;
}

bool CHddFetcher::GetPhysicsDriveIdentify(std::wstring& serial, std::wstring& model, std::wstring& firmware) {
  std::string s, m, f;
  // Stricter than the narrow form: one empty field fails the call, and the caller's strings then
  // keep their old contents.
  if (!GetPhysicsDriveIdentify(s, m, f) || s.empty() || m.empty() || f.empty())
    return false;
  serial = win::MultiByteToWide(s);
  model = win::MultiByteToWide(m);
  firmware = win::MultiByteToWide(f);
  return true;
}

// Each word holds two characters, high byte first: 0x4142 gives "AB". Both first and last are
// included, and trailing padding spaces are dropped.
std::string CHddFetcher::ConvertToString(const WORD* words, int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text.push_back(static_cast<char>(words[i] >> 8));
    text.push_back(static_cast<char>(words[i] & 0xFF));
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

bool CHddFetcher::ReadDrivePortsInWin9X(std::string&, std::string&, std::string&) {
  return false;
}

bool CHddFetcher::IsUsbPath(const std::string& nativePath, const std::string& sysRoot) {
  struct stat st;
  if (stat(nativePath.c_str(), &st) != 0)
    return false;
  // The device number of the file's filesystem names the sysfs link, for example "8:1"; the
  // resolved link shows the bus the device hangs on.
  std::string link = sysRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                     std::to_string(minor(st.st_dev));
  char resolved[PATH_MAX];
  if (!realpath(link.c_str(), resolved))
    return false;
  return std::string(resolved).find("/usb") != std::string::npos;
}

bool CHddFetcher::IsUsbDriver(wchar_t letter) {
  CDriveMap::Drive drive;
  if (!CDriveMap::Instance().Find(letter, drive))
    return false;
  return drive.usb;
}
