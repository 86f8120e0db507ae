#pragma once
// Where a package's bytes come from (a file read with pread, or a block in memory), and the minizip I/O table
// that reads them. Read-only; ReadAt may be called from any thread.
#include <minizip/ioapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nvcommon {

class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t Size() const = 0;
  // Bytes read at `offset` (fewer at the end; 0 past it or on an error).
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;

  // A file source; null (errno set) when the file cannot be opened or is not a regular file.
  static std::unique_ptr<ZipSource> OpenFile(const std::string& nativePath);
  static std::unique_ptr<ZipSource> FromBytes(std::vector<uint8_t> bytes);

  // The I/O table for unzOpen2_64 over this source (the path given to unzOpen2_64 is ignored).
  zlib_filefunc64_def FileFuncs() const;
};

}  // namespace nvcommon
