#pragma once
// Internal: one hive file and its tree in memory. One Hive per file path per process, made on first use and kept
// to process exit (key handles point at it).
//
// Reads: under Lock(), Refresh() re-reads the file when another process replaced it. The file last read stays
// open, so its inode cannot be reused and a changed inode (or size or times) at the path always means a new file.
// Writes: Write() takes the per-hive file lock (flock on "<file>.lock", shared by every process of the user),
// re-reads the file under it, applies the change and replaces the file atomically (temp in the same folder,
// fsync, rename, fsync of the folder). A damaged file is reported on stderr once, read as empty, and renamed
// to "<file>.damaged" (or "<file>.damaged-N") before the first write replaces it.
#include <sys/stat.h>
#include <win/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "registry/HiveNode.h"

namespace win::detail {

class Hive {
 public:
  // The hive of the file at `path` (its folder is made on the first write).
  static Hive& AtPath(const std::string& path);

  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  // Makes the hive's folder (0700) when it is missing; false when it cannot be had.
  bool EnsureFolder() const;
  // Guards the tree and the file state; held across every Refresh, read and Write.
  std::mutex& Lock() { return lock_; }

  // Under Lock().
  void Refresh();
  HiveNode& Root() { return root_; }
  // The key at the folded `path` if it is still the key with `id`; nullptr when it was deleted.
  HiveNode* Find(const std::vector<std::wstring>& path, uint64_t id);
  // Under Lock(): runs `change` on the freshly read tree under the file lock. `change` returns an error code and
  // sets `changed` when it altered the tree (it must not alter it when it fails). A changed tree is written;
  // when that fails the tree is read back from disk and ERROR_CANTWRITE returned.
  LONG Write(const std::function<LONG(HiveNode& root, bool& changed)>& change);

 private:
  explicit Hive(std::string path);
  void Reload();
  void Load();
  void Clear();
  void KeepDamagedAside();
  bool Save();

  std::string path_;
  std::string folder_;
  std::mutex lock_;
  HiveNode root_;
  int heldFd_ = -1;       // the file the tree was read from (or last written), kept open so its inode stays ours
  struct stat held_ {};   // that file as it was then: an in-place change shows in its size or times
  bool damaged_ = false;  // the file at heldFd_ could not be read
};

}  // namespace win::detail
