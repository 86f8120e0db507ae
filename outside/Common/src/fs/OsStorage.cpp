/*
 * Maps inner paths to native disk paths and serves them with POSIX and std::filesystem calls.
 * Native does the mapping for every operation: below the root for a mounted folder, or straight
 * from the raw text when the root is empty and the storage is the whole disk. Open hands its
 * descriptor to an OsFile, and ReadAll goes through Open. System errors are turned into Win32 ones
 * by Win32FromErrno.
 */
#include "fs/OsStorage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/file.h>
#include <win/text.h>

#include <filesystem>

#include "data/NVBuffer.h"
#include "fs/OsFile.h"
#include "fs/PathRules.h"

namespace nvcommon {
namespace {

// A folder that already exists is a success, as create_directories reports no error for it.
bool MakeFolders(const std::string& native) {
  std::error_code ec;
  std::filesystem::create_directories(native, ec);
  if (ec) {
    SetLastError(Win32FromErrno(ec.value()));
    return false;
  }
  return true;
}

}  // namespace

OsStorage::OsStorage(std::string root) : root_(std::move(root)) {
  // The slash lets Native join by plain appending. An empty root must stay empty, since that is
  // the mark of the whole disk.
  if (!root_.empty() && root_.back() != '/')
    root_.push_back('/');
}

// With the root "/data/" and the parts "a" and "b" this gives "/data/a/b". For the whole disk the
// parts were never split, so only raw holds the path.
std::string OsStorage::Native(const InnerPath& path) const {
  if (root_.empty())
    return win::ToNativePath(path.raw);
  return root_ + win::WideToUtf8(JoinParts(path.parts));
}

HRESULT OsStorage::Open(const InnerPath& path, DWORD mode, INVFile** file) {
  DWORD access = mode & NVFILE_MODE_ACCESS_MASK;
  bool create = (mode & NVFILE_MODE_CREATE) != 0;
  if (access > NVFILE_MODE_READWRITE || (create && access == NVFILE_MODE_READ))
    return FailWith(ERROR_INVALID_PARAMETER);
  std::string native = Native(path);
  if (native.empty() || (!root_.empty() && path.parts.empty()))
    return FailWith(ERROR_ACCESS_DENIED);  // the storage's top is a folder
  // Doesn't depend on the create flag, and the folders made here stay even if the open below
  // fails.
  if (mode & NVFILE_MODE_CREATE_PATH) {
    std::string parent = std::filesystem::path(native).parent_path().string();
    if (!parent.empty() && !MakeFolders(parent))
      return HRESULT_FROM_WIN32(GetLastError());
  }
  // O_CLOEXEC keeps the descriptor from leaking into programs that this process starts.
  int flags = O_CLOEXEC | (access == NVFILE_MODE_READ ? O_RDONLY : access == NVFILE_MODE_WRITE ? O_WRONLY : O_RDWR);
  if (create)
    flags |= O_CREAT | O_TRUNC;
  int fd = ::open(native.c_str(), flags, 0644);
  if (fd < 0) {
    // A missing folder on the way is a missing path, as Win32 reports it.
    DWORD err = Win32FromErrno(errno);
    if (err == ERROR_FILE_NOT_FOUND && !std::filesystem::is_directory(std::filesystem::path(native).parent_path()))
      err = ERROR_PATH_NOT_FOUND;
    return FailWith(err);
  }
  // A folder can be opened for reading on POSIX, so the kind is checked here. Asking the
  // descriptor instead of the path makes sure that the answer is about what was opened. No OsFile
  // owns the descriptor yet, so a refusal has to close it.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return FailWith(ERROR_ACCESS_DENIED);
  }
  *file = new OsFile(fd, access != NVFILE_MODE_WRITE, access != NVFILE_MODE_READ);
  return S_OK;
}

bool OsStorage::IsFile(const InnerPath& path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool OsStorage::IsFolder(const InnerPath& path) {
  std::string native = root_.empty() || !path.parts.empty() ? Native(path) : root_;
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OsStorage::MakeFolder(const InnerPath& path) {
  std::string native = root_.empty() || !path.parts.empty() ? Native(path) : root_;
  return MakeFolders(native);
}

bool OsStorage::RemoveFolder(const InnerPath& path) {
  if (!root_.empty() && path.parts.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);  // never the storage itself
    return false;
  }
  std::string native = Native(path);
  std::error_code ec;
  if (!std::filesystem::is_directory(native, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    // A folder that is already missing counts as removed, though the last error is set; a file at
    // that path gives false.
    return !std::filesystem::exists(native, ec);
  }
  // Links inside the tree are removed themselves and not followed.
  std::filesystem::remove_all(native, ec);
  if (ec) {
    SetLastError(Win32FromErrno(ec.value()));
    return false;
  }
  return true;
}

bool OsStorage::RemoveFile(const InnerPath& path) {
  std::string native = Native(path);
  struct stat st;
  // stat follows links, so a link to a folder is refused like the folder itself.
  if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlink(native.c_str()) != 0) {
    SetLastError(Win32FromErrno(errno));
    return false;
  }
  return true;
}

// Only builds the path; whether a file is there is not checked.
std::string OsStorage::DiskPath(const InnerPath& path) {
  return Native(path);
}

bool OsStorage::ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) {
  INVFile* f = nullptr;
  if (FAILED(Open(path, NVFILE_MODE_READ, &f)))
    return false;
  NVBuffer* buffer = new NVBuffer;
  bool ok = SUCCEEDED(f->ReadAll(buffer));
  // The caller's bytes are replaced only after a full read. Both objects are released on either
  // outcome, and the file's last release closes its descriptor.
  if (ok)
    bytes->assign(buffer->GetData(), buffer->GetData() + buffer->GetSize());
  buffer->Release();
  f->Release();
  return ok;
}

// Adds to both lists in the order the system returns the entries, which is not sorted.
bool OsStorage::List(const InnerPath& folder, std::vector<std::wstring>* files, std::vector<std::wstring>* folders) {
  std::string native = root_.empty() || !folder.parts.empty() ? Native(folder) : root_;
  DIR* dir = opendir(native.c_str());
  if (!dir) {
    SetLastError(Win32FromErrno(errno));
    return false;
  }
  // Needed for the join below: without it "/data/sub" and "x" would give "/data/subx".
  if (!native.empty() && native.back() != '/')
    native.push_back('/');
  while (dirent* e = readdir(dir)) {
    std::string leaf = e->d_name;
    if (leaf == "." || leaf == "..")
      continue;
    // Links are not followed: a tree copy stays inside the folder it was given.
    struct stat st;
    // An entry that vanished after it was read from the folder is left out and doesn't fail the
    // listing.
    if (lstat((native + leaf).c_str(), &st) != 0)
      continue;
    if (S_ISREG(st.st_mode))
      files->push_back(win::Utf8ToWide(leaf));
    else if (S_ISDIR(st.st_mode))
      folders->push_back(win::Utf8ToWide(leaf));
  }
  closedir(dir);
  return true;
}

bool OsStorage::Size(const InnerPath& path, uint64_t* size) {
  struct stat st;
  // Sizes are given for regular files only; a folder gives false and leaves *size alone.
  if (stat(Native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace nvcommon
