/*
 * Finds the version record in an ELF file on disk without loading it as a program.
 * ReadVersionRecord maps the file, checks the ELF identification and picks the 32-bit or 64-bit
 * form of FindRecord, which looks up the section by name and passes its bytes to ParseRecord. Each
 * failure sets a last error, and the caller's record changes only on success.
 */
#include "identity/VersionRecord.h"

#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/types.h>

namespace melodex {
namespace {

constexpr char kSection[] = "vocora_version";
constexpr char kMagic[8] = {'V', 'O', 'C', 'O', 'R', 'A', 'V', '1'};
// Magic, four 16-bit numbers, a 16-bit text length and a text field of 110 bytes: 128 in all.
constexpr size_t kRecordSize = 8 + 4 * 2 + 2 + 110;

// A read-only view of the whole file.
struct Mapped {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ~Mapped() {
    if (data)
      munmap(const_cast<uint8_t*>(data), size);
  }
};

bool InRange(uint64_t offset, uint64_t length, size_t size) {
  // Subtracting instead of adding keeps huge values from wrapping round. With size 100 and offset
  // 90, a length of 20 fails because only 10 bytes are left.
  return offset <= size && length <= size - offset;
}

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool ParseRecord(const uint8_t* p, VersionRecord& out) {
  if (memcmp(p, kMagic, sizeof kMagic) != 0)
    return false;
  for (int i = 0; i < 4; ++i)
    out.numbers[i] = Le16(p + 8 + 2 * i);
  uint16_t length = Le16(p + 16);
  if (length > 110)
    return false;
  // The text need not end in a zero; the length read at offset 16 bounds it.
  out.product.assign(reinterpret_cast<const char*>(p + 18), length);
  return true;
}

template <class Ehdr, class Shdr>
bool FindRecord(const Mapped& m, VersionRecord& out) {
  if (m.size < sizeof(Ehdr))
    return false;
  Ehdr eh;
  // Headers are copied out because their offsets in the file need not suit the structure's
  // alignment.
  memcpy(&eh, m.data, sizeof eh);
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
    return false;
  if (!InRange(eh.e_shoff, static_cast<uint64_t>(eh.e_shnum) * sizeof(Shdr), m.size))
    return false;
  auto section = [&](unsigned i) {
    Shdr sh;
    memcpy(&sh, m.data + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
    return sh;
  };
  Shdr names = section(eh.e_shstrndx);
  if (!InRange(names.sh_offset, names.sh_size, m.size))
    return false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh = section(i);
    // sizeof kSection counts the terminating zero, so 15 bytes must fit and match; a longer name
    // that merely starts the same is not taken.
    if (sh.sh_name >= names.sh_size || sizeof kSection > names.sh_size - sh.sh_name)
      continue;
    if (memcmp(m.data + names.sh_offset + sh.sh_name, kSection, sizeof kSection) != 0)
      continue;
    // The first section of this name decides: if it has no bytes in the file or is too short, the
    // search ends.
    if (sh.sh_type == SHT_NOBITS || sh.sh_size < kRecordSize || !InRange(sh.sh_offset, kRecordSize, m.size))
      return false;
    return ParseRecord(m.data + sh.sh_offset, out);
  }
  return false;
}

}  // namespace

bool ReadVersionRecord(const std::string& nativePath, VersionRecord& out) {
  int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  struct stat st;
  Mapped m;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data = static_cast<const uint8_t*>(p);
      m.size = static_cast<size_t>(st.st_size);
    }
  }
  // The mapping stays valid after the descriptor is closed; Mapped releases it on every return.
  close(fd);
  // Only little-endian files pass, since the headers are later used as copied, with no byte
  // swapping.
  if (!m.data || m.size < EI_NIDENT || memcmp(m.data, ELFMAG, SELFMAG) != 0 || m.data[EI_DATA] != ELFDATA2LSB) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  VersionRecord record;
  bool found = m.data[EI_CLASS] == ELFCLASS64 ? FindRecord<Elf64_Ehdr, Elf64_Shdr>(m, record)
               : m.data[EI_CLASS] == ELFCLASS32 ? FindRecord<Elf32_Ehdr, Elf32_Shdr>(m, record)
                                                : false;
  if (!found) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  out = record;
  return true;
}

}  // namespace melodex
