/*
 * Writes and reads packages laid out as a fixed header, a directory of names with offsets and
 * sizes, and the files' data end to end. PackRdb collects the folder, plans every offset from the
 * file sizes, then writes the three parts in one forward pass. UnpackRdb opens the package, has
 * ReadRdbDirectory check and load the directory, and streams each entry through ReadRdbEntryData
 * into a file from OpenTarget. RdbPackage carries the descriptor and directory size between these
 * steps, so the directory must be read before any entry data. Entry offsets count from the start
 * of the data area, not of the file.
 */
#include "RdbFormat.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/text.h>

#include <algorithm>
#include <set>

#include "ToolSupport.h"

namespace rdb {
namespace {

constexpr size_t kChunk = 1 << 20;

std::string Native(const std::wstring& path) {
  return win::WideToUtf8(path);
}

size_t Units(const std::wstring& s) {
  return win::Utf16Length(s);
}

// Lowest byte first: 0x0102 in 4 bytes becomes 02 01 00 00. Bits above the given width are
// dropped.
void PutLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

// write may take less than it is given, so this loops until all is out. A result of 0 counts as
// failure, which keeps the loop from spinning.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes at `offset`.
bool ReadAt(int fd, void* data, size_t size, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(data);
  while (size) {
    ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    // The end of the file before `size` bytes is a failure too, so a truncated header or directory
    // is refused.
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Copies from `in` (at *inOffset, or its own position when null) to the end of `out` until `in` ends or `limit`
// bytes are copied; in the kernel where it can, else through a buffer. False on a read or write error.
bool CopyData(int in, off_t* inOffset, int out, uint64_t limit, uint64_t* copied) {
  uint64_t done = 0;
  bool kernel = true;
  std::vector<uint8_t> chunk;
  while (done < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(limit - done, kChunk));
    ssize_t n;
    if (kernel) {
      n = copy_file_range(in, inOffset, out, nullptr, want, 0);
      // These errors mean the kernel copy is not possible for this pair of files. The failed call
      // moved no data, so the buffered branch carries on from the same position and `done` stays
      // right.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      chunk.resize(kChunk);
      n = inOffset ? pread(in, chunk.data(), want, *inOffset) : read(in, chunk.data(), want);
      if (n > 0) {
        if (!WriteAll(out, chunk.data(), static_cast<size_t>(n)))
          return false;
        if (inOffset)
          *inOffset += n;
      }
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    // An early end is not an error here; callers compare *copied with what they expected.
    if (n == 0)
      break;
    done += static_cast<uint64_t>(n);
  }
  *copied = done;
  return true;
}

void Say(const char* format, const std::wstring& path) {
  printf(format, win::WideToUtf8(path).c_str());
  fflush(stdout);
}

// The size of a file to pack; false (with a message for a file too large) when it is no file or too large.
bool PlannedSize(const std::wstring& full, uint64_t* size) {
  struct stat st;
  // stat follows links, so a link to a regular file is planned with its target's size.
  if (stat(Native(full).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  if (static_cast<uint64_t>(st.st_size) >= kMaxFileSize) {
    Say("文件%s达到4GB，无法打包\n", full);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Appends exactly `size` bytes of the file to `out`; false when it cannot be read or its size changed.
bool AppendFile(const std::wstring& full, uint64_t size, int out) {
  int fd = open(Native(full).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  uint64_t copied = 0;
  // The directory is already written when this runs. A file of another size than planned would
  // shift the data of every later entry, so it fails the pack instead.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size &&
            CopyData(fd, nullptr, out, size, &copied) && copied == size;
  close(fd);
  return ok;
}

std::wstring WithSlash(std::wstring folder) {
  if (folder.empty() || folder.back() != L'/')
    folder.push_back(L'/');
  return folder;
}

// `folder` must end in "/", as names are appended to it directly. The keys are therefore full
// paths that begin with the folder PackRdb strips off again.
bool Collect(const std::wstring& folder, FileMap* files, int depth) {
  if (depth > 256)
    return false;
  DIR* dir = opendir(Native(folder).c_str());
  if (!dir)
    return false;
  bool ok = true;
  while (dirent* e = readdir(dir)) {
    // Leaves out "." and "..", and with them every file or folder whose name starts with a dot.
    if (e->d_name[0] == '.')
      continue;
    std::wstring full = folder + win::Utf8ToWide(e->d_name);
    struct stat st;
    // lstat keeps links to folders from being entered, so a link back to a parent cannot cause a
    // cycle. Links to regular files are still taken, through the stat below.
    if (lstat(Native(full).c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      // The recursive call stands before `ok` so that the remaining subfolders are visited even
      // after one has failed.
      ok = Collect(full + L"/", files, depth + 1) && ok;
    } else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(Native(full).c_str(), &st) == 0 &&
                                       S_ISREG(st.st_mode))) {
      (*files)[full] = true;
    }
  }
  closedir(dir);
  return ok;
}

// An entry name as a list of components, or false when it could leave the output folder.
bool SafeComponents(const std::wstring& name, std::vector<std::wstring>* parts) {
  if (name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos)
    return false;
  std::wstring cur;
  // Runs one step past the end so the last component is handled like those before a separator.
  // "a\.\b//c.txt" gives a, b and c.txt.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == L'\\' || name[i] == L'/') {
      // Refused wherever it stands, even in "a\..\b", which would resolve inside the folder.
      if (cur == L"..")
        return false;
      if (!cur.empty() && cur != L".")
        parts->push_back(cur);
      cur.clear();
    } else if (name[i] < 0x20) {
      return false;
    } else {
      cur.push_back(name[i]);
    }
  }
  return !parts->empty();
}

// Opens (creating as needed) the target below the output folder without following any link on the way.
int OpenTarget(const std::wstring& outFolder, const std::vector<std::wstring>& parts) {
  // Walks down one component at a time and holds a single folder descriptor. `parts` must not be
  // empty, as the last element is the file name.
  int dir = open(Native(outFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
    std::string part = Native(parts[i]);
    if (mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
      close(dir);
      return -1;
    }
    // O_NOFOLLOW makes this fail when the component is a link. `dir` then becomes -1, which ends
    // the loop and returns -1 below.
    int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  if (dir < 0)
    return -1;
  int fd = openat(dir, Native(parts.back()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  close(dir);
  return fd;
}

}  // namespace

// Orders without case first and falls back to the exact spelling, so "A.txt" and "a.txt" are
// neighbours but remain two different keys.
bool PathLess::operator()(const std::wstring& a, const std::wstring& b) const {
  const std::wstring la = ToLowerPath(a), lb = ToLowerPath(b);
  if (la != lb)
    return la < lb;
  return a < b;
}

std::wstring ToLowerPath(const std::wstring& s) {
  return tools::LowerCase(s);
}

RdbPackage::~RdbPackage() {
  if (fd >= 0)
    close(fd);
}

bool CollectFolderFiles(const std::wstring& folder, FileMap* files) {
  if (folder.size() < 4 || folder.find(L'/') == std::wstring::npos || Units(folder) >= kMaxPathUnits)
    return false;
  return Collect(WithSlash(folder), files, 0);
}

HRESULT PackRdb(const std::wstring& folder, const std::wstring& package, const std::vector<std::wstring>& listed) {
  FileMap files;
  CollectFolderFiles(folder, &files);
  const std::wstring base = WithSlash(folder);
  // One path that is too long refuses the whole pack, before anything is written.
  for (const auto& [full, unused] : files) {
    if (Units(full) >= kMaxPathUnits) {
      Say("路径%s达到260个字符，无法打包\n", full);
      return E_FAIL;
    }
  }

  // The entries first, from the files' sizes: the directory then goes before the data in one pass, and the
  // package is written to its staging file in its final layout and renamed into place, so a failed pack leaves
  // an existing package as it was.
  struct Planned {
    std::wstring full, name;
    uint64_t offset, size;
  };
  std::vector<Planned> entries;
  uint64_t offset = 0;
  std::set<std::wstring, PathLess> packed;
  std::map<std::wstring, std::wstring> byLower;  // lower-cased full path -> the first file of that name
  // emplace keeps the entry already there, so of two names differing only in case the first in map
  // order is the one a list item finds.
  for (const auto& [full, unused] : files)
    byLower.emplace(ToLowerPath(full), full);
  // Adds one file at the running offset: sizes 10 and 5 get offsets 0 and 10, and the next file
  // 15. With base "/w/ui/", "/w/ui/img/a.png" is stored as "img\a.png". The order of these calls
  // is the order of the data in the package.
  auto plan = [&](const std::wstring& full) {
    uint64_t size = 0;
    if (!PlannedSize(full, &size))
      return false;
    std::wstring name = full.substr(base.size());
    for (wchar_t& c : name)
      if (c == L'/')
        c = L'\\';
    entries.push_back({full, name, offset, size});
    offset += size;
    return true;
  };
  for (const std::wstring& item : listed) {
    std::wstring relative = item;
    for (wchar_t& c : relative)
      if (c == L'\\')
        c = L'/';
    while (!relative.empty() && relative[0] == L'/')
      relative.erase(0, 1);
    // The file as the folder spells it (the list may differ in case).
    auto it = byLower.find(ToLowerPath(base + relative));
    // A listed file the folder does not have is passed over; the pack goes on.
    if (it == byLower.end())
      continue;
    if (!plan(it->second))
      return E_FAIL;
    // Stores the folder's spelling, not the list's, because the loop below looks files up by that
    // spelling and PathLess tells cases apart.
    packed.insert(it->second);
  }
  for (const auto& [full, unused] : files) {
    if (packed.count(full))
      continue;
    if (!plan(full))
      return E_FAIL;
  }

  std::vector<uint8_t> directory;
  for (const Planned& e : entries) {
    std::string units = win::ToUtf16LE(e.name);
    directory.insert(directory.end(), units.begin(), units.end());
    // The first two bytes stay zero and end the UTF-16 name; offset and size follow at 2 and 10. A
    // one-letter name thus takes 2 + 18 = 20 bytes.
    uint8_t tail[18] = {};
    PutLe(tail + 2, e.offset, 8);
    PutLe(tail + 10, e.size, 8);
    directory.insert(directory.end(), tail, tail + sizeof tail);
  }
  uint8_t header[kHeaderSize];
  memcpy(header, kMagic, 16);
  PutLe(header + 16, entries.size(), 4);
  // The directory follows the header directly, and the data follows the directory.
  PutLe(header + 20, kHeaderSize, 8);
  PutLe(header + 28, directory.size(), 8);

  // Next to the package, so the rename stays within one file system and replaces the old package
  // in a single step.
  const std::string staging = Native(package) + ".tmp";
  int out = open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0)
    return E_FAIL;
  bool ok = WriteAll(out, header, sizeof header) && WriteAll(out, directory.data(), directory.size());
  // Nothing seeks here: the files must be appended in the order of `entries` for the planned
  // offsets to hold.
  for (size_t i = 0; ok && i < entries.size(); ++i)
    ok = AppendFile(entries[i].full, entries[i].size, out);
  // close comes first so that it runs even after a failed write, and an error it reports also
  // fails the pack.
  ok = close(out) == 0 && ok;
  ok = ok && rename(staging.c_str(), Native(package).c_str()) == 0;
  if (!ok) {
    unlink(staging.c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ReadRdbDirectory(RdbPackage* package) {
  if (!package || package->fd < 0)
    return E_UNEXPECTED;
  struct stat st;
  uint8_t header[kHeaderSize];
  if (fstat(package->fd, &st) != 0 || !ReadAt(package->fd, header, sizeof header, 0) ||
      memcmp(header, kMagic, 16) != 0)
    return E_UNEXPECTED;
  package->fileSize = static_cast<uint64_t>(st.st_size);
  package->entryCount = static_cast<uint32_t>(GetLe(header + 16, 4));
  package->directoryOffset = GetLe(header + 20, 8);
  package->directorySize = GetLe(header + 28, 8);
  // Both values come from the file, so the checks below subtract instead of adding at + size,
  // which could wrap. Capping size below 2^32 first keeps kHeaderSize + size from wrapping.
  const uint64_t size = package->directorySize, at = package->directoryOffset;
  // The directory must lie inside the file; so must the data area, which starts right after 36 + its size.
  if (size >= (1ull << 32) || at > package->fileSize || size > package->fileSize - at ||
      kHeaderSize + size > package->fileSize)
    return E_UNEXPECTED;
  std::vector<uint8_t> directory(static_cast<size_t>(size));
  if (!ReadAt(package->fd, directory.data(), directory.size(), at))
    return E_UNEXPECTED;
  const uint64_t dataStart = kHeaderSize + size;
  const uint64_t dataRoom = package->fileSize - dataStart;
  package->entries.clear();
  // The directory's bytes drive this loop, not entryCount. Any bad record empties `entries` again,
  // so a failed read leaves no partial list.
  for (size_t pos = 0; pos < directory.size();) {
    size_t end = pos;
    // Steps by whole UTF-16 units. "a" is stored as 61 00 00 00, and a search byte by byte would
    // find its two zeros one byte too early.
    while (end + 1 < directory.size() && (directory[end] || directory[end + 1]))
      end += 2;
    if (end + 2 + 16 > directory.size()) {
      package->entries.clear();
      return E_UNEXPECTED;
    }
    // Entries are keyed by lower-cased name, so of two records differing only in case the later
    // one replaces the earlier.
    RdbEntry e;
    e.name = win::FromUtf16LE(directory.data() + pos, end - pos);
    e.offset = GetLe(directory.data() + end + 2, 8);
    e.size = GetLe(directory.data() + end + 10, 8);
    // Testing the offset first keeps dataRoom - e.offset from going below zero and wrapping.
    if (e.offset > dataRoom || e.size > dataRoom - e.offset) {
      package->entries.clear();
      return E_UNEXPECTED;
    }
    package->entries[ToLowerPath(e.name)] = e;
    pos = end + 2 + 16;
  }
  return S_OK;
}

// Reads from the start of the entry, at most `count` bytes and not past its size. S_OK can come
// with fewer bytes than asked for, so callers have to look at *read.
HRESULT ReadRdbEntryData(uint64_t count, const RdbEntry* entry, RdbPackage* package, uint8_t* buffer,
                         uint64_t* read) {
  if (!buffer || !entry || !package)
    return E_INVALIDARG;
  if (package->fd < 0)
    return E_ACCESSDENIED;
  const uint64_t n = std::min(count, entry->size);
  // With a 36-byte header, a 20-byte directory and offset 10, reading starts at byte 66.
  const uint64_t at = kHeaderSize + package->directorySize + entry->offset;
  uint64_t done = 0;
  while (done < n) {
    ssize_t got = pread(package->fd, buffer + done, static_cast<size_t>(std::min<uint64_t>(n - done, kChunk)),
                        static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR)
      continue;
    // An error after some bytes still hands those over as a success; a caller that goes on from
    // there meets the error at the start of its next call.
    if (got < 0)
      return done == 0 ? E_UNEXPECTED : S_OK;
    if (got == 0)
      break;
    done += static_cast<uint64_t>(got);
  }
  if (read)
    *read = done;
  return S_OK;
}

HRESULT UnpackRdb(RdbPackage* package, const std::wstring& outFolder, const std::wstring& packagePath) {
  if (!package)
    return E_FAIL;
  // Lets one RdbPackage be used for several packages in turn without leaking the earlier
  // descriptor.
  if (package->fd >= 0)
    close(package->fd);
  package->fd = open(Native(packagePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (package->fd < 0 || ReadRdbDirectory(package) != S_OK)
    return E_FAIL;
  std::vector<uint8_t> chunk(kChunk);
  for (const auto& [lower, entry] : package->entries) {
    std::vector<std::wstring> parts;
    // The map key is used, so files are created under their lower-cased names.
    if (!SafeComponents(lower, &parts))
      continue;  // it would leave the output folder
    int fd = OpenTarget(outFolder, parts);
    if (fd < 0)
      continue;
    for (uint64_t done = 0; done < entry.size;) {
      // ReadRdbEntryData has no position argument, so a copy of the entry with its start moved by
      // `done` stands for the rest. An entry of 2.5 MiB is read as 1, 1 and 0.5 MiB.
      RdbEntry piece = entry;
      piece.offset += done;
      piece.size -= done;
      uint64_t got = 0;
      if (ReadRdbEntryData(chunk.size(), &piece, package, chunk.data(), &got) != S_OK || got == 0 ||
          !WriteAll(fd, chunk.data(), static_cast<size_t>(got)))
        break;
      done += got;
    }
    close(fd);
  }
  return S_OK;
}

// Creates missing parents first: with only "/a" present, "/a/b/c" makes "/a/b" and then "/a/b/c".
// A single relative name that does not exist yet gives false, as it has no parent to start from.
bool EnsureFolderPath(const std::wstring& folder) {
  std::wstring path = folder;
  if (!path.empty() && path.back() == L'/')
    path.pop_back();
  if (path.empty())
    return false;
  struct stat st;
  if (stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return true;
  size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos)
    return false;
  if (slash > 0 && !EnsureFolderPath(path.substr(0, slash)))
    return false;
  // EEXIST covers a folder that something else created after the stat above.
  return mkdir(Native(path).c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace rdb
