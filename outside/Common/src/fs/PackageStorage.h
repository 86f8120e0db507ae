/*
 * Shows a package, or one folder in it, through the storage interface. Questions about files and
 * folders are passed to the package under the name that Name builds, and calls that would change
 * something are refused.
 */
#pragma once
// A package (or one folder of it: "xtml", "res") as a read-only storage.
#include <memory>

#include "fs/Storage.h"
#include "package/TpcPackage.h"

namespace nvcommon {

class PackageStorage : public Storage {
 public:
  PackageStorage(std::shared_ptr<TpcPackage> package, std::wstring folder)
      : package_(std::move(package)), folder_(std::move(folder)) {}
  DWORD Type() const override { return NVFS_TYPE_PACKAGE; }

  HRESULT Open(const InnerPath& path, DWORD mode, INVFile** file) override;
  bool IsFile(const InnerPath& path) override { return package_->HasFile(Name(path)); }
  bool IsFolder(const InnerPath& path) override { return package_->HasFolder(Name(path)); }
  bool MakeFolder(const InnerPath& path) override;
  bool RemoveFolder(const InnerPath& path) override;
  bool RemoveFile(const InnerPath& path) override;
  // No file on disk stands behind an entry; the empty string makes ConvertToPureFile extract one.
  std::string DiskPath(const InnerPath&) override { return {}; }
  bool ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) override;
  bool Size(const InnerPath& path, uint64_t* size) override { return package_->FileSize(Name(path), size); }
  bool List(const InnerPath& folder, std::vector<std::wstring>* files, std::vector<std::wstring>* folders) override;

 private:
  std::wstring Name(const InnerPath& path) const;
  // Shared, so several storages can serve different folders of one package, which lives until the
  // last of them goes.
  std::shared_ptr<TpcPackage> package_;
  std::wstring folder_;  // "" for the whole package
};

}  // namespace nvcommon
