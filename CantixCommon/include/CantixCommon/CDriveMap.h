#pragma once
// The "drives" of this system, for the code that picks a cache folder by drive letter and free space.
//
// A drive is a local, fixed file system the user can write to; its root is the folder we may use on it (always
// ending in "/"). The mapping, chosen once:
//   C:        the system drive: the file system of the local application-data folder ($XDG_CACHE_HOME, else
//             ~/.cache); its root is that folder. "C:\VocoraCache\" is therefore $XDG_CACHE_HOME/VocoraCache/,
//             and the forms that the original put under the settings folder of the system drive (to keep out of
//             the root of C:) come out there as well, since this root already belongs to the user.
//   D: to Z:  the other local block-device file systems of /proc/self/mountinfo, in mount order, mounted
//             read-write on a different device than C:, whose mount point the user can write to; the mount point
//             is the root. Pseudo, network and image file systems are not drives.
// A drive's type is DRIVE_FIXED, or DRIVE_REMOVABLE when its block device hangs on a USB bus (`usb` is then
// set as well). Free space is the space available to the caller, in MB.
//
// Tests replace the set with SetDrives (simulated drives on temporary folders); ResetDrives returns to the
// system's. Any thread may call; the set is read under a lock.
#include <win/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifndef DRIVE_REMOVABLE
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#endif

class CDriveMap {
 public:
  struct Drive {
    wchar_t letter = 0;
    std::wstring root;  // native path, ends in "/"
    UINT type = DRIVE_FIXED;
    bool usb = false;
    // Simulated drives give their free space; real ones are asked at each call.
    std::optional<ULONGLONG> freeMB;
  };

  static CDriveMap& Instance();

  std::vector<Drive> List();
  bool Find(wchar_t letter, Drive& out);
  // Bit n set for the drive letter 'A' + n, as GetLogicalDrives gives it.
  DWORD LogicalDrives();
  // MB available to the caller on the drive; 0 when it cannot be asked.
  ULONGLONG FreeMB(const Drive& drive);
  // The root of `letter` ("C" or "c"), empty when there is no such drive.
  std::wstring RootOf(wchar_t letter);

  void SetDrives(std::vector<Drive> drives);
  void ResetDrives();

 private:
  std::vector<Drive> SystemDrives();

  std::mutex lock_;
  std::optional<std::vector<Drive>> simulated_;
};
