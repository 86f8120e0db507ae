#pragma once
// A disk folder as a storage, or the whole disk (an empty root: the rest of a path is a disk path of its own).
#include <string>

#include "fs/Storage.h"

namespace nvcommon {

class OsStorage : public Storage {
 public:
  // `root`: a native folder (a "/" is added when missing), or empty for the whole disk.
  explicit OsStorage(std::string root);
  DWORD Type() const override { return NVFS_TYPE_OSFOLDER; }
  bool IsDiskWide() const override { return root_.empty(); }
  const std::string& Root() const { return root_; }

  HRESULT Open(const InnerPath& path, DWORD mode, INVFile** file) override;
  bool IsFile(const InnerPath& path) override;
  bool IsFolder(const InnerPath& path) override;
  bool MakeFolder(const InnerPath& path) override;
  bool RemoveFolder(const InnerPath& path) override;
  bool RemoveFile(const InnerPath& path) override;
  std::string DiskPath(const InnerPath& path) override;
  bool ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) override;
  bool Size(const InnerPath& path, uint64_t* size) override;
  bool List(const InnerPath& folder, std::vector<std::wstring>* files, std::vector<std::wstring>* folders) override;

 private:
  std::string Native(const InnerPath& path) const;
  std::string root_;
};

}  // namespace nvcommon
