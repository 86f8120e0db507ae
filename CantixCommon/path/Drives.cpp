// Drives on this system: the mount table (/proc/mounts) gives the roots, /sys the kind of disk under them.
#include <CantixCommon/FilePath.h>
#include <win/file.h>

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "ZLCA/FileAssert.h"

namespace melodex {
namespace {

// First three fields of a mount table line. ReadMounts stores device and point already unescaped,
// so the path comparisons below work on real names.
struct Mount {
  std::string device;
  std::string point;
  std::string type;
};

// /proc/mounts writes blanks and backslashes in octal ("\040").
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash starts an escape only when three digits follow within the string. The length
    // test comes first so that s[i + 3] is never read past the end; any other backslash is copied
    // as it is.
    if (s[i] == '\\' && i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])) &&
        isdigit(static_cast<unsigned char>(s[i + 2])) && isdigit(static_cast<unsigned char>(s[i + 3]))) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Skipping 3 here plus the loop's own step
      // passes all four characters.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Appends to mounts in table order and returns false only if the table cannot be opened. Lines
// with fewer than three fields are dropped.
bool ReadMounts(std::vector<Mount>& mounts) {
  const char* table = getenv("VOCORA_MOUNTS_FILE");  // tests point this at a table of their own
  std::ifstream in(table && *table ? table : "/proc/mounts");
  if (!in)
    return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount m;
    if (fields >> m.device >> m.point >> m.type) {
      // Decoding has to follow the split: "/mnt/my\040disk" decoded earlier would break into two
      // fields.
      m.device = Unescape(m.device);
      m.point = Unescape(m.point);
      mounts.push_back(m);
    }
  }
  return true;
}

std::string SysRoot() {
  const char* root = getenv("VOCORA_SYS_ROOT");  // tests point this at a /sys tree of their own
  return root && *root ? root : "/sys";
}

// A missing file gives an empty string, so the callers' comparisons with "1" or "5" simply fail.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

UINT BlockDeviceType(const std::string& device) {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept.
  const std::string name = device.substr(device.rfind('/') + 1);
  if (name.rfind("sr", 0) == 0)
    return DRIVE_CDROM;
  std::string node = SysRoot() + "/class/block/" + name;
  char resolved[PATH_MAX];
  std::string disk = node;
  // The entries in /sys/class/block are links. Only the resolved path shows the parent disk and
  // the bus, which the steps below need; if it cannot be resolved, the unresolved node is used.
  if (realpath(node.c_str(), resolved))
    disk = resolved;
  // A partition's disk is the folder above it.
  std::ifstream partition(disk + "/partition");
  // ".../block/sda/sda1" becomes ".../block/sda", since "removable" and "device" belong to the
  // whole disk.
  if (partition)
    disk = disk.substr(0, disk.rfind('/'));
  // Many USB hard disks report "0" in "removable", so a USB bus in the path counts too.
  if (ReadFirstLine(disk + "/removable") == "1" || disk.find("/usb") != std::string::npos)
    return DRIVE_REMOVABLE;
  if (ReadFirstLine(disk + "/device/type") == "5")
    return DRIVE_CDROM;
  return DRIVE_FIXED;
}

// The order matters: network and memory file systems are settled by type before the device name is
// looked at, and the local types count only when the device is not under /dev/. A "proc" mount
// matches nothing and is DRIVE_UNKNOWN.
UINT MountType(const Mount& m) {
  static const std::set<std::string> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs",
                                                "9p", "afs", "ceph", "glusterfs", "fuse.rclone", "davfs"};
  static const std::set<std::string> kRam = {"tmpfs", "ramfs"};
  static const std::set<std::string> kLocalWithoutDevice = {"overlay", "zfs", "btrfs", "xfs", "ext4", "ext3",
                                                            "ext2", "f2fs", "fuseblk"};
  if (kRemote.count(m.type))
    return DRIVE_REMOTE;
  if (kRam.count(m.type))
    return DRIVE_RAMDISK;
  if (m.device.rfind("/dev/", 0) == 0)
    return BlockDeviceType(m.device);
  if (kLocalWithoutDevice.count(m.type))
    return DRIVE_FIXED;
  return DRIVE_UNKNOWN;
}

CString RootOf(const std::string& point) {
  std::string root = point;
  if (root.empty() || root.back() != '/')
    root += '/';
  return CString(win::FromNativePath(root).c_str());
}

// The mount that holds a native absolute path: the longest mount point that is a prefix of it.
const Mount* MountOf(const std::vector<Mount>& mounts, const std::string& path) {
  const Mount* best = nullptr;
  for (const Mount& m : mounts) {
    const std::string& p = m.point;
    // The match must end at a path component: "/mnt/data" holds "/mnt/data/a" but not
    // "/mnt/database". "/" needs its own test because the character after it is already part of a
    // name.
    const bool prefix = p == "/" || (path.compare(0, p.size(), p) == 0 && (path.size() == p.size() || path[p.size()] == '/'));
    // With ">=" the later of two mounts on the same point wins, as it covers the earlier one. The
    // result points into mounts and lives no longer than that vector's contents.
    if (prefix && (!best || p.size() >= best->point.size()))
      best = &m;
  }
  return best;
}

}  // namespace

void GetLogicDriveStrings(std::vector<CString>& roots) {
  std::vector<Mount> mounts;
  ReadMounts(mounts);
  std::set<std::string> seen;
  for (const Mount& m : mounts) {
    const UINT type = MountType(m);
    // The insert comes last, so a mount of an unlisted kind does not use up its point for a later
    // one that qualifies.
    if ((type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_CDROM) && seen.insert(m.point).second)
      roots.push_back(RootOf(m.point));
  }
}

// The table is scanned once per process. Later calls append the same list and return the same 1 or
// 0, whatever has been mounted since.
int GetVecDiskPath(std::vector<CString>& drives) {
  static std::once_flag once;
  static std::vector<CString> optical;
  static int listed = 0;
  std::call_once(once, [] {
    std::vector<Mount> mounts;
    listed = ReadMounts(mounts) ? 1 : 0;
    for (const Mount& m : mounts)
      if (MountType(m) == DRIVE_CDROM)
        optical.push_back(RootOf(m.point));
  });
  drives.insert(drives.end(), optical.begin(), optical.end());
  return listed;
}

UINT GetFilePathDriveType(const CString& path) {
  std::string native = win::ToNativePath(path.GetString());
  if (native.empty() || native[0] != '/')
    return DRIVE_NO_ROOT_DIR;
  std::vector<Mount> mounts;
  if (!ReadMounts(mounts))
    return DRIVE_UNKNOWN;
  const Mount* m = MountOf(mounts, native);
  return m ? MountType(*m) : DRIVE_NO_ROOT_DIR;
}

CString GetDriveLabel(const CString& root) {
  std::string native = win::ToNativePath(root.GetString());
  // Mount points carry no trailing slash except "/" itself, which the size test preserves.
  while (native.size() > 1 && native.back() == '/')
    native.pop_back();
  std::vector<Mount> mounts;
  ReadMounts(mounts);
  const Mount* m = nullptr;
  // No break here: the last match is the mount on top.
  for (const Mount& candidate : mounts)
    if (candidate.point == native)
      m = &candidate;
  if (!m || m->device.rfind("/dev/", 0) != 0)
    return CString();
  char device[PATH_MAX];
  // The device may be a link, as may the label entries below; resolving both sides lets them be
  // compared as text.
  if (!realpath(m->device.c_str(), device))
    return CString();
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(L"/dev/disk/by-label/*", &data);
  if (find == INVALID_HANDLE_VALUE)
    return CString();
  CString label;
  do {
    const std::string name = win::ToNativePath(data.cFileName);
    char target[PATH_MAX];
    if (name != "." && name != ".." && realpath(("/dev/disk/by-label/" + name).c_str(), target) &&
        std::string(target) == device) {
      label = CString(win::Utf8ToWide(Unescape(name)).c_str());
      // Leaves the loop rather than the function, so that the search handle is still closed.
      break;
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return label;
}

}  // namespace melodex
