#pragma once
// A storage whose files live in memory while it is mounted. Folders exist by the files in them.
#include <map>
#include <memory>
#include <mutex>

#include "fs/BytesFile.h"
#include "fs/Storage.h"

namespace nvcommon {

class MemoryStorage : public Storage {
 public:
  DWORD Type() const override { return NVFS_TYPE_MEMORY; }
  bool IsChanging() const override { return true; }

  HRESULT Open(const InnerPath& path, DWORD mode, INVFile** file) override;
  bool IsFile(const InnerPath& path) override;
  bool IsFolder(const InnerPath& path) override;
  bool MakeFolder(const InnerPath& path) override;
  bool RemoveFolder(const InnerPath& path) override;
  bool RemoveFile(const InnerPath& path) override;
  std::string DiskPath(const InnerPath&) override { return {}; }
  bool ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) override;
  bool Size(const InnerPath& path, uint64_t* size) override;

 private:
  // Under lock_: a file is a folder's name when some file lies under it.
  bool IsFolderLocked(const std::wstring& key) const;

  std::mutex lock_;
  std::map<std::wstring, std::shared_ptr<MemoryBlob>> files_;  // folded "a/b/c" -> bytes
};

}  // namespace nvcommon
