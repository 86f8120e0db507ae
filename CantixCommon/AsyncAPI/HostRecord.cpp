/*
 * Converts host records between three forms: the system's hostent, a single-block copy in memory
 * and a pointer-free byte form for storage. Both copying and loading go through HostParts and end
 * in Build, so the records returned here share one layout and one way to free them. The stored
 * form replaces pointers with offsets from the start of the record. Since stored bytes may be
 * damaged, loading checks each offset against the length before reading through it.
 */
#include "AsyncAPI/HostRecord.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Util::SystemAPI {

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t Pad4(size_t n) {
  return (n + 3) & ~size_t{3};
}
size_t Align8(size_t n) {
  return (n + 7) & ~size_t{7};
}

// Every part of a record, independent of where it came from.
struct HostParts {
  std::string name;
  std::vector<std::string> aliases;
  int addrtype = 0;
  int length = 0;
  std::vector<std::string> addresses;  // `length` bytes each
};

HostParts PartsOf(const hostent* h) {
  HostParts p;
  p.name = h->h_name ? h->h_name : "";
  for (char** a = h->h_aliases; a && *a; ++a)
    p.aliases.emplace_back(*a);
  p.addrtype = h->h_addrtype;
  // A negative length becomes 0, because the value is used as an unsigned size below.
  p.length = h->h_length > 0 ? h->h_length : 0;
  // Built with an explicit length, since address bytes may contain zeros.
  for (char** a = h->h_addr_list; a && *a; ++a)
    p.addresses.emplace_back(*a, static_cast<size_t>(p.length));
  return p;
}

// The in-memory block: native pointers, so its tables are 8-byte aligned.
hostent* Build(const HostParts& p) {
  // Sizes are summed in the same order in which the parts are filled in below; the two passes must
  // stay in step. With 64-bit pointers, "a.com" with no aliases and one 4-byte address puts the
  // name at 32, the alias table at 40, the address table at 48 and the address at 64, for 72 bytes
  // in all.
  size_t size = Align8(sizeof(hostent));
  size_t nameAt = size;
  size += Align8(p.name.size() + 1);
  size_t aliasTableAt = size;
  size += sizeof(char*) * (p.aliases.size() + 1);
  size_t aliasesAt = size;
  for (const auto& a : p.aliases)
    size += Align8(a.size() + 1);
  size_t addrTableAt = size;
  size += sizeof(char*) * (p.addresses.size() + 1);
  size_t addrsAt = size;
  size += p.addresses.size() * Align8(static_cast<size_t>(p.length));
  // The zero fill supplies the null entry that ends each pointer table.
  auto* block = static_cast<char*>(std::calloc(1, size));
  if (!block)
    return nullptr;
  auto* h = reinterpret_cast<hostent*>(block);
  h->h_name = block + nameAt;
  std::memcpy(h->h_name, p.name.c_str(), p.name.size() + 1);
  h->h_aliases = reinterpret_cast<char**>(block + aliasTableAt);
  size_t at = aliasesAt;
  for (size_t i = 0; i < p.aliases.size(); ++i) {
    h->h_aliases[i] = block + at;
    std::memcpy(block + at, p.aliases[i].c_str(), p.aliases[i].size() + 1);
    at += Align8(p.aliases[i].size() + 1);
  }
  h->h_addrtype = p.addrtype;
  h->h_length = p.length;
  h->h_addr_list = reinterpret_cast<char**>(block + addrTableAt);
  at = addrsAt;
  for (size_t i = 0; i < p.addresses.size(); ++i) {
    h->h_addr_list[i] = block + at;
    std::memcpy(block + at, p.addresses[i].data(), static_cast<size_t>(p.length));
    at += Align8(static_cast<size_t>(p.length));
  }
  return h;
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const uint8_t* p) {
  // The top byte is widened before the shift, as a value of 128 or more would not fit a signed
  // int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A NUL-terminated string starting at `off` that ends inside the record.
bool StringAt(const uint8_t* bytes, size_t length, uint32_t off, std::string* out) {
  // Offset 0 is the header itself, so it cannot be a string. Testing `off` against `length` first
  // keeps the subtraction below from wrapping.
  if (off == 0 || off >= length)
    return false;
  const void* end = std::memchr(bytes + off, 0, length - off);
  if (!end)
    return false;
  out->assign(reinterpret_cast<const char*>(bytes + off), static_cast<const uint8_t*>(end) - (bytes + off));
  return true;
}

// A table of 4-byte offsets at `off`, ending with a 0 entry inside the record.
bool TableAt(const uint8_t* bytes, size_t length, uint32_t off, std::vector<uint32_t>* out) {
  if (off == 0 || off % 4 != 0)
    return false;
  for (size_t at = off;; at += 4) {
    // Stops a table that has no end mark before it reads past the record. The entries 40, 48, 0
    // yield two offsets.
    if (at + 4 > length)
      return false;
    uint32_t v = Get32(bytes + at);
    if (v == 0)
      return true;
    out->push_back(v);
  }
}

}  // namespace

hostent* CopyHostRecord(const hostent* h) {
  return h ? Build(PartsOf(h)) : nullptr;
}

void FreeHostRecord(hostent* h) {
  // One call releases everything, because names, tables and addresses lie inside the same block;
  // no part may be freed on its own.
  std::free(h);
}

// Requires a non-null record. The 16-byte header holds the name offset at 0, the alias table at 4,
// the type at 8, the address length at 10 and the address table at 12. For "a.com" with no aliases
// and one 4-byte address, the name lies at 16, the alias table at 24, the address table at 28 and
// the address at 36, giving 40 bytes.
std::vector<uint8_t> HostRecordToStored(const hostent* h) {
  HostParts p = PartsOf(h);
  size_t size = 16 + Pad4(p.name.size() + 1) + 4 * (p.aliases.size() + 1);
  for (const auto& a : p.aliases)
    size += Pad4(a.size() + 1);
  size += 4 * (p.addresses.size() + 1) + p.addresses.size() * Pad4(static_cast<size_t>(p.length));
  // Zero-filled, so padding and the end mark of both offset tables need no separate write.
  std::vector<uint8_t> out(size, 0);
  size_t at = 16;
  Put32(out, 0, static_cast<uint32_t>(at));
  std::memcpy(out.data() + at, p.name.c_str(), p.name.size() + 1);
  at += Pad4(p.name.size() + 1);
  size_t aliasTable = at;
  Put32(out, 4, static_cast<uint32_t>(aliasTable));
  at += 4 * (p.aliases.size() + 1);
  for (size_t i = 0; i < p.aliases.size(); ++i) {
    Put32(out, aliasTable + 4 * i, static_cast<uint32_t>(at));
    std::memcpy(out.data() + at, p.aliases[i].c_str(), p.aliases[i].size() + 1);
    at += Pad4(p.aliases[i].size() + 1);
  }
  Put16(out, 8, static_cast<uint16_t>(p.addrtype));
  Put16(out, 10, static_cast<uint16_t>(p.length));
  size_t addrTable = at;
  Put32(out, 12, static_cast<uint32_t>(addrTable));
  at += 4 * (p.addresses.size() + 1);
  for (size_t i = 0; i < p.addresses.size(); ++i) {
    Put32(out, addrTable + 4 * i, static_cast<uint32_t>(at));
    std::memcpy(out.data() + at, p.addresses[i].data(), static_cast<size_t>(p.length));
    at += Pad4(static_cast<size_t>(p.length));
  }
  return out;
}

// Returns a new block owned by the caller, or null if any part does not fit. Nothing is allocated
// as a hostent until all checks have passed, so the early returns have no record to free.
hostent* HostRecordFromStored(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 16)
    return nullptr;
  HostParts p;
  if (!StringAt(bytes, length, Get32(bytes), &p.name))
    return nullptr;
  std::vector<uint32_t> aliasOffsets, addrOffsets;
  if (!TableAt(bytes, length, Get32(bytes + 4), &aliasOffsets) || !TableAt(bytes, length, Get32(bytes + 12), &addrOffsets))
    return nullptr;
  for (uint32_t off : aliasOffsets) {
    std::string alias;
    if (!StringAt(bytes, length, off, &alias))
      return nullptr;
    p.aliases.push_back(std::move(alias));
  }
  p.addrtype = Get16(bytes + 8);
  p.length = Get16(bytes + 10);
  for (uint32_t off : addrOffsets) {
    // The first test keeps `length - off` from wrapping; the second needs the whole address to lie
    // inside the record.
    if (off >= length || length - off < static_cast<size_t>(p.length))
      return nullptr;
    p.addresses.emplace_back(reinterpret_cast<const char*>(bytes + off), static_cast<size_t>(p.length));
  }
  return Build(p);
}

}  // namespace Util::SystemAPI
