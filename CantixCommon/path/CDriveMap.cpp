/*
 * Presents mounted file systems as lettered drives, for code that thinks in drive letters. C is
 * the user's local application data folder, and D to Z go to writable disk mounts in the order the
 * kernel lists them, so a letter can change when mounts do. The lookups all go through List, which
 * scans afresh on each call unless SetDrives has put a fixed list in place; ResetDrives returns to
 * scanning.
 */
#include <CantixCommon/CDriveMap.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wctype.h>

#include <fstream>
#include <sstream>

#include <CantixCommon/CHddFetcher.h>
#include <win/shell.h>
#include <win/text.h>

namespace {

// Lets through disk file systems only, which keeps out mounts such as proc, tmpfs and network
// shares.
bool IsDriveFileSystem(const std::string& type) {
  for (const char* t : {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs", "vfat", "exfat", "ntfs",
                        "ntfs3", "fuseblk", "hfsplus", "zfs"})
    if (type == t)
      return true;
  return false;
}

// mountinfo escapes blanks and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // Three octal digits make one byte: "\040" is 0*64 + 4*8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::wstring WithSlash(std::wstring s) {
  if (s.empty() || s.back() != L'/')
    s.push_back(L'/');
  return s;
}

}  // namespace

CDriveMap& CDriveMap::Instance() {
  static CDriveMap* map = new CDriveMap;
  return *map;
}

std::vector<CDriveMap::Drive> CDriveMap::SystemDrives() {
  std::vector<Drive> drives;
  WCHAR local[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, TRUE);
  Drive c;
  c.letter = L'C';
  c.root = WithSlash(local);
  std::string cNative = win::WideToUtf8(c.root);
  c.usb = CHddFetcher::IsUsbPath(cNative);
  c.type = c.usb ? DRIVE_REMOVABLE : DRIVE_FIXED;
  drives.push_back(c);
  struct stat cStat;
  // C's device number is kept so that other mounts of the same file system are not listed as
  // further drives.
  dev_t cDev = stat(cNative.c_str(), &cStat) == 0 ? cStat.st_dev : 0;

  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  wchar_t next = L'D';
  while (next <= L'Z' && std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint, options, word;
    fields >> id >> parent >> devno >> root >> mountPoint >> options;
    // The number of optional fields varies, so words are skipped up to the "-" that ends them.
    while (fields >> word && word != "-") {
    }
    std::string fsType, source;
    fields >> fsType >> source;
    mountPoint = Unescape(mountPoint);
    // The mount options start with "rw" or "ro", so the prefix test drops read-only mounts.
    if (!IsDriveFileSystem(fsType) || source.rfind("/dev/", 0) != 0 || options.rfind("rw", 0) != 0)
      continue;
    struct stat st;
    if (stat(mountPoint.c_str(), &st) != 0 || st.st_dev == cDev || access(mountPoint.c_str(), W_OK) != 0)
      continue;
    bool seen = false;
    for (const Drive& d : drives)
      seen = seen || d.root == WithSlash(win::Utf8ToWide(mountPoint));
    if (seen)
      continue;
    Drive d;
    // The letter advances only for an accepted mount, so skipped ones leave no gaps.
    d.letter = next++;
    d.root = WithSlash(win::Utf8ToWide(mountPoint));
    d.usb = CHddFetcher::IsUsbPath(mountPoint);
    d.type = d.usb ? DRIVE_REMOVABLE : DRIVE_FIXED;
    drives.push_back(d);
  }
  return drives;
}

std::vector<CDriveMap::Drive> CDriveMap::List() {
  {
    // The lock covers just the copy of the fixed list; the slower scan runs without it.
    std::lock_guard<std::mutex> guard(lock_);
    if (simulated_)
      return *simulated_;
  }
  return SystemDrives();
}

bool CDriveMap::Find(wchar_t letter, Drive& out) {
  letter = static_cast<wchar_t>(towupper(letter));
  for (const Drive& d : List())
    if (d.letter == letter) {
      out = d;
      return true;
    }
  return false;
}

DWORD CDriveMap::LogicalDrives() {
  DWORD mask = 0;
  for (const Drive& d : List())
    if (d.letter >= L'A' && d.letter <= L'Z')
      mask |= 1u << (d.letter - L'A');
  return mask;
}

// A preset freeMB wins over the real figure. A failed query gives 0, which keeps the drive from
// being chosen for the cache.
ULONGLONG CDriveMap::FreeMB(const Drive& drive) {
  if (drive.freeMB)
    return *drive.freeMB;
  struct statvfs vfs;
  if (statvfs(win::WideToUtf8(drive.root).c_str(), &vfs) != 0)
    return 0;
  // Counts blocks open to ordinary users, widened before multiplying to avoid overflow: 2621440
  // blocks of 4096 bytes are 10240 MB.
  return static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize / (1024 * 1024);
}

std::wstring CDriveMap::RootOf(wchar_t letter) {
  Drive d;
  return Find(letter, d) ? d.root : std::wstring();
}

void CDriveMap::SetDrives(std::vector<Drive> drives) {
  std::lock_guard<std::mutex> guard(lock_);
  simulated_ = std::move(drives);
}

void CDriveMap::ResetDrives() {
  std::lock_guard<std::mutex> guard(lock_);
  simulated_.reset();
}
