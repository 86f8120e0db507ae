// A resource package from outside bytes: its directory read and every entry's data read back, which must stay
// inside the file.
#include <cstdlib>
#include <vector>

#include "MemFile.h"
#include "RdbFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemFile file(data, size);
  if (!file.ok())
    return 0;
  rdb::RdbPackage package;
  package.fd = dup(file.fd());
  if (rdb::ReadRdbDirectory(&package) != 0)
    return 0;
  std::vector<uint8_t> buffer(4096);
  for (const auto& [name, entry] : package.entries) {
    if (rdb::kHeaderSize + package.directorySize + entry.offset + entry.size > size)
      std::abort();
    uint64_t read = 0;
    rdb::ReadRdbEntryData(buffer.size(), &entry, &package, buffer.data(), &read);
    if (read > entry.size || read > buffer.size())
      std::abort();
  }
  return 0;
}
