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
  bool List(const InnerPath& folder, std::vector<std::wstring>* files, std::vector<std::wstring>* folders) override;

 protected:
  // Adds a file (name as "a/b/c") with its bytes, replacing one of the same name.
  void Put(const std::wstring& name, std::vector<uint8_t> bytes);
  // Every file as (name as first given, bytes), in the order of the folded names.
  std::vector<std::pair<std::wstring, std::vector<uint8_t>>> Snapshot();

 private:
  // Under lock_: a file is a folder's name when some file lies under it.
  bool IsFolderLocked(const std::wstring& key) const;

  std::mutex lock_;
  std::map<std::wstring, std::shared_ptr<MemoryBlob>> files_;  // folded "a/b/c" -> bytes
  std::map<std::wstring, std::wstring> names_;                  // folded "a/b/c" -> "a/B/c" as first given
};

}  // namespace nvcommon
