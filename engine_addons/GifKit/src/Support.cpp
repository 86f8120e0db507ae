/*
 * Carries bytes between files and the GIF operations. For a target path, DiskPath decides the
 * route: a non-empty result goes to WriteDiskFile, which fills a temporary file and renames it,
 * and an empty one goes through CxEngineFile. Streams owned by a caller are read and written in
 * place, from their current position.
 */
#include "Support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <filesystem>
#include <memory>

#include <Common/FS.h>
#include <GifKit/CxEngineFile.h>
#include <win/file.h>

namespace gifkit {

bool ReadSource(CxFile* file, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!file)
    return false;
  const int32_t size = file->Size(), here = file->Tell();
  if (size <= 0 || here < 0 || here >= size || static_cast<uint64_t>(size - here) > kMaxSourceBytes)
    return false;
  bytes.resize(static_cast<size_t>(size - here));
  // Trims to what was really read; a short read still succeeds unless it is empty.
  bytes.resize(file->Read(bytes.data(), 1, bytes.size()));
  return !bytes.empty();
}

// Euclid's method: (4, 6) becomes (6, 4), (4, 2), (2, 0) and gives 2.
uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

namespace {

// The disk path a target names, or empty for a file of an engine storage.
std::wstring DiskPath(LPCWSTR path) {
  if (!FS::IsFileSystemFile(path))
    return path;
  static const wchar_t kDisk[] = L"OSRoot:";
  const size_t n = wcslen(kDisk);
  if (wcslen(path) > n && wcsncasecmp(path, kDisk, n) == 0)
    return path + n;
  return std::wstring();
}

bool WriteDiskFile(const std::string& target, bool makeFolders, const uint8_t* data, size_t size) {
  std::filesystem::path where(target);
  std::filesystem::path folder = where.parent_path();
  if (folder.empty())
    folder = ".";
  std::error_code ec;
  if (makeFolders)
    std::filesystem::create_directories(folder, ec);
  // The temporary sits in the target's own folder because rename can't cross file systems.
  std::string temp = (folder / ("." + where.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  // The mask can only be read by setting it, so it is put back at once. mkstemp creates the file
  // as 0600; a mask of 022 turns that into 0644.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The call stands before ok so that it runs even after a failed write, as does close. Syncing
  // first puts the data on disk before the rename.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok)
    unlink(temp.c_str());
  return ok;
}

}  // namespace

bool WriteTarget(LPCWSTR path, DWORD mode, const uint8_t* data, size_t size) {
  if (!path || !*path)
    return false;
  std::wstring disk = DiskPath(path);
  if (!disk.empty())
    return WriteDiskFile(win::ToNativePath(disk), (mode & NVFILE_MODE_CREATE_PATH) != 0, data, size);
  bool ok = false;
  {
    CxEngineFile file(path, mode);
    ok = file.IsOpen() && file.Write(data, 1, size) == size;
    // A file that never opened is not deleted, so whatever already stands at the path stays.
    if (!file.IsOpen())
      return false;
  }
  if (!ok)
    FS::DeleteFileW(path);
  return ok;
}

bool WriteAll(CxFile* file, const std::vector<uint8_t>& bytes) {
  return file && !bytes.empty() && file->Write(bytes.data(), 1, bytes.size()) == bytes.size();
}

}  // namespace gifkit
