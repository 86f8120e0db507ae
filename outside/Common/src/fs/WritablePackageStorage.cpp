/*
 * Loads a package into memory for changes and writes it back as a whole. Open reads each file
 * through TpcPackage, with its checks, and passes it to the inherited Put. Later changes stay in
 * memory until Flush hands a snapshot to WriteTpcEntries, so without a Flush they never reach the
 * package file.
 */
#include "fs/WritablePackageStorage.h"

#include <stdio.h>
#include <sys/stat.h>
#include <win/text.h>

#include "TpcWriter.h"
#include "package/TpcPackage.h"

namespace nvcommon {

std::shared_ptr<WritablePackageStorage> WritablePackageStorage::Open(const std::string& nativePath) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<WritablePackageStorage> storage(new WritablePackageStorage(nativePath));
  struct stat st;
  if (stat(nativePath.c_str(), &st) != 0)
    return storage;  // a new package
  std::wstring error;
  bool notFound = false;
  auto package = TpcPackage::OpenFile(nativePath, &error, &notFound);
  if (!package) {
    SetLastError(ERROR_FILE_CORRUPT);
    return nullptr;
  }
  for (const std::wstring& name : package->Names()) {
    std::vector<uint8_t> bytes;
    if (!name.empty() && name.back() == L'/')
      continue;  // folder entries: folders exist by their files
    // One unreadable file refuses the whole mount; otherwise the next Flush would write the
    // package back without it.
    if (!package->Read(name, &bytes, &error)) {
      SetLastError(ERROR_FILE_CORRUPT);
      return nullptr;
    }
    storage->Put(name, std::move(bytes));
  }
  return storage;
}

bool WritablePackageStorage::Flush() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  for (auto& [name, bytes] : Snapshot())
    entries.emplace_back(win::WideToUtf8(name), std::move(bytes));
  std::string error;
  // zlib's default level: the packages it writes are packed often and read rarely.
  if (!WriteTpcEntries(entries, path_, &error, -1)) {
    fprintf(stderr, "Common: %s\n", error.c_str());
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

}  // namespace nvcommon
