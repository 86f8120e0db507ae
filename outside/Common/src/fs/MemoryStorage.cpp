/*
 * Keeps each file as a shared block of bytes in a map ordered by folded path, with a second map
 * for the spelling first given. Folders are not stored: one exists while some key starts with its
 * name and a slash, which the sorted order finds with one lookup. lock_ guards both maps, which
 * always hold the same keys, and each blob has its own lock for its bytes. Where both are held,
 * lock_ is taken first; keep that order, or two threads can block each other.
 */
#include "fs/MemoryStorage.h"

#include "fs/PathRules.h"

namespace nvcommon {

// The first key not below "a/" is the only one that needs a look, as the keys under a folder stand
// together. With just "ab/c" stored, asking for "a" lands on "ab/c", which doesn't start with
// "a/", so there is no such folder. The top, an empty key, is a folder even when nothing is
// stored.
bool MemoryStorage::IsFolderLocked(const std::wstring& key) const {
  if (key.empty())
    return true;
  std::wstring under = key + L"/";
  auto it = files_.lower_bound(under);
  return it != files_.end() && it->first.compare(0, under.size(), under) == 0;
}

HRESULT MemoryStorage::Open(const InnerPath& path, DWORD mode, INVFile** file) {
  DWORD access = mode & NVFILE_MODE_ACCESS_MASK;
  bool create = (mode & NVFILE_MODE_CREATE) != 0;
  // Creating empties the file, so it needs an access that includes writing.
  if (access > NVFILE_MODE_READWRITE || (create && access == NVFILE_MODE_READ))
    return FailWith(ERROR_INVALID_PARAMETER);
  std::wstring key = FoldKey(JoinParts(path.parts));
  std::lock_guard<std::mutex> g(lock_);
  if (IsFolderLocked(key))
    return FailWith(ERROR_ACCESS_DENIED);
  // A file may not sit where a folder of another file is named.
  for (size_t slash = key.find(L'/'); slash != std::wstring::npos; slash = key.find(L'/', slash + 1))
    if (files_.count(key.substr(0, slash)))
      return FailWith(ERROR_PATH_NOT_FOUND);
  auto it = files_.find(key);
  std::shared_ptr<MemoryBlob> blob;
  if (it != files_.end()) {
    blob = it->second;
    // Empties the blob in place instead of replacing it, so whoever else holds it sees the emptied
    // bytes too.
    if (create) {
      std::lock_guard<std::mutex> b(blob->lock);
      blob->bytes.clear();
    }
  } else if (create) {
    blob = std::make_shared<MemoryBlob>();
    files_[key] = blob;
    // Set only when the file is new: creating it again in another case keeps the first spelling.
    names_[key] = JoinParts(path.parts);
  } else {
    return FailWith(ERROR_FILE_NOT_FOUND);
  }
  *file = new BytesFile(blob, access != NVFILE_MODE_WRITE, access != NVFILE_MODE_READ);
  return S_OK;
}

bool MemoryStorage::IsFile(const InnerPath& path) {
  std::lock_guard<std::mutex> g(lock_);
  return files_.count(FoldKey(JoinParts(path.parts))) != 0;
}

bool MemoryStorage::IsFolder(const InnerPath& path) {
  std::lock_guard<std::mutex> g(lock_);
  return IsFolderLocked(FoldKey(JoinParts(path.parts)));
}

// Stores nothing and only refuses a name that a file already has. IsFolder turns true once a file
// is put under the name.
bool MemoryStorage::MakeFolder(const InnerPath& path) {
  std::lock_guard<std::mutex> g(lock_);
  if (files_.count(FoldKey(JoinParts(path.parts)))) {
    SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  return true;
}

// Removes all files under the folder, or the whole content for the top. A folder that doesn't
// exist counts as removed.
bool MemoryStorage::RemoveFolder(const InnerPath& path) {
  std::wstring key = FoldKey(JoinParts(path.parts));
  std::lock_guard<std::mutex> g(lock_);
  if (files_.count(key)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  if (key.empty()) {
    files_.clear();
    names_.clear();
    return true;
  }
  std::wstring under = key + L"/";
  for (auto it = files_.lower_bound(under); it != files_.end() && it->first.compare(0, under.size(), under) == 0;) {
    // The name goes first, because erasing from files_ destroys the key that the iterator refers
    // to.
    names_.erase(it->first);
    it = files_.erase(it);
  }
  return true;
}

bool MemoryStorage::RemoveFile(const InnerPath& path) {
  std::lock_guard<std::mutex> g(lock_);
  std::wstring key = FoldKey(JoinParts(path.parts));
  if (files_.erase(key) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  names_.erase(key);
  return true;
}

// Holds lock_ just long enough to take a share of the blob, so copying a large file doesn't hold
// up calls on other files, and a removal meanwhile can't free the bytes.
bool MemoryStorage::ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) {
  std::shared_ptr<MemoryBlob> blob;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(FoldKey(JoinParts(path.parts)));
    if (it == files_.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    blob = it->second;
  }
  std::lock_guard<std::mutex> b(blob->lock);
  *bytes = blob->bytes;
  return true;
}

bool MemoryStorage::Size(const InnerPath& path, uint64_t* size) {
  std::shared_ptr<MemoryBlob> blob;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(FoldKey(JoinParts(path.parts)));
    if (it == files_.end())
      return false;
    blob = it->second;
  }
  std::lock_guard<std::mutex> b(blob->lock);
  *size = blob->bytes.size();
  return true;
}

bool MemoryStorage::List(const InnerPath& folder,
                         std::vector<std::wstring>* files,
                         std::vector<std::wstring>* folders) {
  std::wstring key = FoldKey(JoinParts(folder.parts));
  std::wstring under = key.empty() ? key : key + L"/";
  std::lock_guard<std::mutex> g(lock_);
  if (!IsFolderLocked(key)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // One remembered name is enough to list each folder once, since the sorted keys keep a folder's
  // files together. Listing "a" over "a/b/1", "a/B/2" and "a/c" gives the folder "b" and the file
  // "c".
  std::wstring lastFolder;
  for (auto it = names_.lower_bound(under); it != names_.end() && it->first.compare(0, under.size(), under) == 0;
       ++it) {
    // Cuts the original spelling by the length of the folded prefix, so folding must not change
    // the length of a name.
    std::wstring rest = it->second.substr(under.size());
    size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos) {
      files->push_back(rest);
    } else if (FoldKey(rest.substr(0, slash)) != lastFolder) {
      lastFolder = FoldKey(rest.substr(0, slash));
      folders->push_back(rest.substr(0, slash));
    }
  }
  return true;
}

// Unlike Open with create, this swaps in a new blob: holders of the old one keep the old bytes.
void MemoryStorage::Put(const std::wstring& name, std::vector<uint8_t> bytes) {
  auto blob = std::make_shared<MemoryBlob>();
  blob->bytes = std::move(bytes);
  std::wstring key = FoldKey(name);
  std::lock_guard<std::mutex> g(lock_);
  files_[key] = std::move(blob);
  names_[key] = name;
}

// Copies the bytes with lock_ held throughout, so no file can be added or removed halfway.
std::vector<std::pair<std::wstring, std::vector<uint8_t>>> MemoryStorage::Snapshot() {
  std::vector<std::pair<std::wstring, std::vector<uint8_t>>> out;
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [key, blob] : files_) {
    std::lock_guard<std::mutex> b(blob->lock);
    out.emplace_back(names_[key], blob->bytes);
  }
  return out;
}

}  // namespace nvcommon
