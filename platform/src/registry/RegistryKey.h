#pragma once
// Internal: what an HKEY stands for. A handle of ours is a handle-table entry holding a RegistryKey (closed by
// RegCloseKey); a predefined key is resolved at each call to the root of its hive in the folder that the
// environment names at that moment. A key is named by its hive, its folded path and the id it had when the
// handle was made, so a key deleted meanwhile is seen as deleted even if its name was made again.
#include <win/registry.h>

#include <string>
#include <vector>

#include "kernel/KernelObject.h"
#include "registry/Hive.h"

namespace win::detail {

class RegistryKey : public KernelObject {
 public:
  bool IsSignaled(DWORD) override { return false; }

  Hive* hive = nullptr;
  std::vector<std::wstring> path;  // folded names from the hive's root
  uint64_t id = 0;
  REGSAM access = 0;

  // Fills `out` for `h` (a predefined key or a handle of ours); false for anything else.
  static bool Resolve(HKEY h, RegistryKey& out);
  // A new handle for a copy of `key`.
  static HKEY NewHandle(const RegistryKey& key);
  // True for the predefined keys.
  static bool IsPredefined(HKEY h);
  // Removes a handle of ours; false when `h` is not one.
  static bool Close(HKEY h);
};

// The folder of the hive files now: "<root>/registry" (see win/registry.h).
std::string RegistryFolder();

}  // namespace win::detail
