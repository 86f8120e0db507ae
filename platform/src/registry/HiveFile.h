#pragma once
// Internal: the byte form of a hive file, our own format. All numbers little-endian.
//
//   header   8 bytes "VREGHIV1", u64 payload size, u32 CRC-32 of the payload, u32 zero
//   payload  records, keys in pre-order, each key followed by its values:
//     key    'K', u32 parent (index among the key records before it; 0xFFFFFFFF for the root, the first
//            record), u64 key id, u64 last write time (FILETIME scale), u32 name length, name (UTF-8)
//     value  'V', u32 type, u32 name length, name (UTF-8), u32 data length, data (as stored in memory: strings
//            are 4-byte wchar_t units)
//
// The file is exactly header + payload: anything shorter, longer or with another CRC is damaged. The reader
// trusts nothing in the file: every length is checked against what is left, names and depth against the Win32
// limits of HiveNode.h, and it walks the records in a loop (no recursion), so hostile content cannot blow up.
#include <stdint.h>

#include <string>
#include <string_view>

#include "registry/HiveNode.h"

namespace win::detail {

std::string SerializeHive(const HiveNode& root);
// Fills `root` (replacing what it held) and returns true, or returns false and leaves `root` untouched.
bool ParseHive(std::string_view bytes, HiveNode& root);
uint32_t Crc32(std::string_view bytes);

}  // namespace win::detail
