#pragma once
// A one-file package mounted to be written: its files are read into memory when it is mounted (a missing
// package file mounts empty), changed there like a memory storage's, and written back as a whole package when
// it is unmounted (a new file beside it, renamed into place), so the UI package reader reads what it holds.
#include <string>

#include "fs/MemoryStorage.h"

namespace nvcommon {

class WritablePackageStorage : public MemoryStorage {
 public:
  // Null with the last error (ERROR_FILE_CORRUPT) when the file is there but is no package.
  static std::shared_ptr<WritablePackageStorage> Open(const std::string& nativePath);

  DWORD Type() const override { return NVFS_TYPE_PACKAGE; }
  bool Flush() override;

 private:
  explicit WritablePackageStorage(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace nvcommon
