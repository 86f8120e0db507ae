#pragma once
// Resource packages (".rdb"): a 36-byte header, a directory of entries and the entries' bytes one after another.
//
//   offset 0   16 bytes  magic "531E98204F8542F0"
//          16  u32       entry count
//          20  u64       directory offset (36)
//          28  u64       directory size in bytes
//          36  ...       directory: per entry the name in UTF-16LE code units ("\" between folders), one zero
//                        unit, u64 data offset (from the start of the data area), u64 data size
//          36 + directory size: the data area, each entry's bytes in directory order
// All integers little-endian. Paths on disk use "/"; entry names keep "\".
//
// Packing and unpacking run on the caller's thread; nothing here is shared between threads.
#include <win/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rdb {

constexpr char kMagic[16] = {'5', '3', '1', 'E', '9', '8', '2', '0', '4', 'F', '8', '5', '4', '2', 'F', '0'};
constexpr uint64_t kHeaderSize = 36;
// Paths of this many UTF-16 units or more, and files of 4 GiB or more, are refused by the packer.
constexpr size_t kMaxPathUnits = 260;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

// Compares paths without case (ASCII and the platform's simple lower-casing); equal ones by their bytes, so
// two files whose names differ only in case (possible on this disk) are both kept.
struct PathLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using FileMap = std::map<std::wstring, bool, PathLess>;  // full path -> (unused)

struct RdbEntry {
  std::wstring name;  // as stored
  uint64_t offset = 0;
  uint64_t size = 0;
};

// An open package and its directory, keyed by the lower-cased entry name (ordinal order).
struct RdbPackage {
  RdbPackage() = default;
  ~RdbPackage();
  RdbPackage(const RdbPackage&) = delete;
  RdbPackage& operator=(const RdbPackage&) = delete;

  int fd = -1;
  uint64_t fileSize = 0;
  uint32_t entryCount = 0;
  uint64_t directoryOffset = 0;
  uint64_t directorySize = 0;
  std::map<std::wstring, RdbEntry> entries;
};

std::wstring ToLowerPath(const std::wstring& s);

// Adds every file below `folder` (names beginning with "." are skipped, folder links are not entered) under
// its full path. False when the folder path is shorter than 4 characters, holds no separator or is too long,
// or a sub-folder could not be read.
bool CollectFolderFiles(const std::wstring& folder, FileMap* files);

// Packs `folder` into `package`: the listed files (relative paths) first in list order, then every other file
// in path order. 0 or E_FAIL (with a message on the standard output for a file or path too large). The package
// is written as package + ".tmp" and renamed into place: a failed pack removes it and leaves an existing
// package as it was.
HRESULT PackRdb(const std::wstring& folder, const std::wstring& package, const std::vector<std::wstring>& listed);

// Reads the header and directory of an open package (fd set) into its map. 0 or E_UNEXPECTED: a short header,
// a wrong magic, a directory that does not fit in the file, an entry running past the directory or one whose
// data lies past the end of the file.
HRESULT ReadRdbDirectory(RdbPackage* package);

// Reads up to `count` bytes (no more than the entry's size) of the entry's data into `buffer`; *read (may be
// null) gets the count read. 0, E_INVALIDARG, E_ACCESSDENIED (package not open) or E_UNEXPECTED.
HRESULT ReadRdbEntryData(uint64_t count, const RdbEntry* entry, RdbPackage* package, uint8_t* buffer,
                         uint64_t* read = nullptr);

// Unpacks every entry under its lower-cased name below `outFolder`. Entries whose name has a ".." component, a
// drive or a leading separator are skipped, and no link on the way to a target is followed. 0 when the
// directory could be read, else E_FAIL.
HRESULT UnpackRdb(RdbPackage* package, const std::wstring& outFolder, const std::wstring& packagePath);

// True when the folder exists or could be made with its missing parents.
bool EnsureFolderPath(const std::wstring& folder);

}  // namespace rdb
