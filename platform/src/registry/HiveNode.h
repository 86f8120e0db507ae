#pragma once
// Internal: one key of a hive in memory, with its values and subkeys. Children are kept in maps ordered by the
// folded (upper-case) name, which gives the case-blind lookup and the sorted enumeration in one. The names as
// first created are kept beside. A Hive owns the root node and guards the whole tree with its lock.
#include <win/registry.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace win::detail {

// Limits of Win32, also the bounds the hive reader holds a file to.
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxValueBytes = 64u << 20;

struct RegValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

class HiveNode {
 public:
  std::wstring name;       // as first created; empty for the root
  uint64_t id = 0;         // unique per creation, so a key made again under the same name is another key
  uint64_t lastWrite = 0;  // FILETIME scale (100 ns since 1601)
  std::map<std::wstring, std::unique_ptr<HiveNode>> subkeys;  // by folded name
  std::map<std::wstring, RegValue> values;                    // by folded name

  HiveNode* FindChild(std::wstring_view name) const;
  // Fingerprint of what a change watch with `filter` sees of this key (and of its subtree when `subtree`).
  uint64_t Digest(bool subtree, DWORD filter) const;
};

// Upper-case fold used for every name comparison.
std::wstring FoldName(std::wstring_view name);
// A fresh key id (random, never 0 or 1; 1 is every root's id).
uint64_t NewKeyId();
// Now on the FILETIME scale.
uint64_t FileTimeNow();

}  // namespace win::detail
