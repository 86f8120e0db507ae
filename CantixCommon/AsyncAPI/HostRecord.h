#pragma once
// Flat host records: one block from the C heap holding a hostent and everything it points to, so an answer can
// be copied, freed (free()) and stored as one piece. The stored form is the 32-bit layout of the answers file:
// header {name offset, aliases offset, addrtype (16), length (16), addr_list offset}, then the name, the alias
// table and strings, the address table and the addresses, each part padded to 4 bytes, every pointer an offset
// from the first byte (0 stays 0).
#include <win/net.h>

#include <cstdint>
#include <vector>

namespace Util::SystemAPI {

// A flat copy of `h` (null for null or out of memory).
hostent* CopyHostRecord(const hostent* h);
void FreeHostRecord(hostent* h);

// The stored form of `h`.
std::vector<uint8_t> HostRecordToStored(const hostent* h);
// A flat record from a stored form, or null when any offset, table end, string end or address falls outside it.
hostent* HostRecordFromStored(const uint8_t* bytes, size_t length);

}  // namespace Util::SystemAPI
