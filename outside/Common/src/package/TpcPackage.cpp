/*
 * Indexes a zip archive once and then serves its files by name without case. Both public open
 * methods lead to Open, which attaches minizip to the source and runs Index; a package is handed
 * out only when the whole directory passed. Index fills entries_, byKey_ and folders_, which do
 * not change afterwards, so the lookups need no lock. Read goes from the key to the entry's saved
 * position and unpacks it under lock_, because the minizip handle has a single current entry.
 */
#include "package/TpcPackage.h"

#include <errno.h>

#include <minizip/unzip.h>
#include <win/text.h>
#include <algorithm>

#include "fs/PathRules.h"

namespace nvcommon {
namespace {

// The step by which Read grows its output.
constexpr size_t kChunk = 64 * 1024;

std::wstring Wide(const std::string& s) {
  return win::Utf8ToWide(s);
}

// A round trip: a name passes only when converting it to wide characters and back gives the same
// bytes.
bool IsUtf8(const std::string& s) {
  return win::WideToUtf8(win::Utf8ToWide(s)) == s;
}

}  // namespace

// The body runs before the members are destroyed, so the archive handle is closed while source_,
// which its callbacks read from, still exists.
TpcPackage::~TpcPackage() {
  if (zip_)
    unzClose(static_cast<unzFile>(zip_));
}

std::shared_ptr<TpcPackage> TpcPackage::OpenFile(const std::string& nativePath, std::wstring* error, bool* notFound) {
  *notFound = false;
  std::unique_ptr<ZipSource> source = ZipSource::OpenFile(nativePath);
  // errno has to be read right after the failed open, before another call can change it. A path
  // that runs through a plain file (ENOTDIR) counts as missing too.
  if (!source) {
    *notFound = errno == ENOENT || errno == ENOTDIR;
    *error = *notFound ? L"the package file does not exist" : L"the package file cannot be read";
    return nullptr;
  }
  return Open(std::move(source), error);
}

std::shared_ptr<TpcPackage> TpcPackage::OpenBytes(std::vector<uint8_t> bytes, std::wstring* error) {
  return Open(ZipSource::FromBytes(std::move(bytes)), error);
}

std::shared_ptr<TpcPackage> TpcPackage::Open(std::unique_ptr<ZipSource> source, std::wstring* error) {
  std::shared_ptr<TpcPackage> p(new TpcPackage);
  // The source moves into the package first, since the I/O table keeps a bare pointer to it for as
  // long as zip_ is open.
  p->source_ = std::move(source);
  zlib_filefunc64_def funcs = p->source_->FileFuncs();
  p->zip_ = unzOpen2_64("package", &funcs);
  if (!p->zip_) {
    *error = L"the package is not a zip archive";
    return nullptr;
  }
  // On failure `p` is the only owner, so the half-filled index and the archive handle go with it.
  if (!p->Index(error))
    return nullptr;
  return p;
}

bool TpcPackage::Index(std::wstring* error) {
  auto zf = static_cast<unzFile>(zip_);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zf, &global) != UNZ_OK) {
    *error = L"the package directory cannot be read";
    return false;
  }
  if (global.number_entry > kMaxEntries) {
    *error = L"the package has too many entries";
    return false;
  }
  uint64_t total = 0;
  int rc = unzGoToFirstFile(zf);
  if (rc == UNZ_END_OF_LIST_OF_FILE)
    return true;  // an empty package
  for (size_t seen = 0; rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    // Counted again during the walk, so the limit holds for the entries really met and not just
    // for the number the archive states.
    if (++seen > kMaxEntries) {
      *error = L"the package has too many entries";
      return false;
    }
    unz_file_info64 info{};
    char name[kMaxNameBytes + 1];
    if (unzGetCurrentFileInfo64(zf, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      *error = L"a package entry cannot be read";
      return false;
    }
    // size_filename is the real length even when the name did not fit the buffer. This check must
    // come before `raw` is built, or that would read past `name`.
    if (info.size_filename == 0 || info.size_filename > kMaxNameBytes) {
      *error = L"a package entry has an empty or too long name";
      return false;
    }
    std::string raw(name, info.size_filename);
    // `raw` was built with an explicit length, so a NUL inside the name is still there to be
    // found.
    if (raw.find('\0') != std::string::npos || !IsUtf8(raw)) {
      *error = L"a package entry name is not UTF-8";
      return false;
    }
    std::wstring wide = Wide(raw);
    // Must precede SplitInner, which drops empty components and would quietly turn "/a" into "a".
    // The name is not empty here, so wide[0] and back() are valid.
    if (wide[0] == L'/' || wide[0] == L'\\') {
      *error = L"a package entry name is absolute: " + wide;
      return false;
    }
    // Taken from the unsplit name, because the trailing separator is lost in `parts`.
    bool isFolder = wide.back() == L'/' || wide.back() == L'\\';
    std::vector<std::wstring> parts;
    // `parts` is empty for a name such as "./", which names nothing inside the package.
    if (!SplitInner(wide, &parts) || parts.empty()) {
      *error = L"a package entry name leaves the package: " + wide;
      return false;
    }
    if (info.flag & 1) {
      *error = L"a package entry is encrypted: " + wide;
      return false;
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
      *error = L"a package entry has an unknown compression method: " + wide;
      return false;
    }
    // Every folder on the way exists, whether or not the archive lists it.
    std::wstring folder;
    // A file leaves out its last component, a folder entry keeps it: "a/b/c.png" and "a/b/" both
    // add "a" and "a/b".
    for (size_t i = 0; i + (isFolder ? 0 : 1) < parts.size(); ++i) {
      folder += (i ? L"/" : L"") + parts[i];
      folders_[FoldKey(folder)] = true;
    }
    if (isFolder)
      continue;
    if (info.uncompressed_size > kMaxEntrySize) {
      *error = L"a package entry is too large: " + wide;
      return false;
    }
    // The entry limit was checked first, so the sum cannot overflow. Sixteen entries of 64 MiB
    // just fill the total of 1 GiB; one more byte is refused.
    total += info.uncompressed_size;
    if (total > kMaxTotalSize) {
      *error = L"the package is too large";
      return false;
    }
    // The position lets Read jump straight to the entry instead of walking the directory.
    unz64_file_pos pos{};
    if (unzGetFilePos64(zf, &pos) != UNZ_OK) {
      *error = L"a package entry cannot be located: " + wide;
      return false;
    }
    Entry e;
    e.name = JoinParts(parts);
    e.size = info.uncompressed_size;
    e.position = pos.pos_in_zip_directory;
    e.fileNumber = pos.num_of_file;
    std::wstring key = FoldKey(e.name);
    // Refuses "A.png" after "a.png", and a file whose name is already a folder. The opposite
    // order, file "a" and then "a/b.png", is caught after the loop.
    if (byKey_.count(key) || folders_.count(key)) {
      *error = L"the package holds a name twice: " + e.name;
      return false;
    }
    byKey_[key] = entries_.size();
    entries_.push_back(std::move(e));
  }
  // The loop ends on any code but UNZ_OK, and only the end of the list means that the directory
  // was read completely.
  if (rc != UNZ_END_OF_LIST_OF_FILE) {
    *error = L"the package directory is damaged";
    return false;
  }
  // A file and a folder of one name (a file listed before a folder entry of the same name).
  for (const Entry& e : entries_) {
    if (folders_.count(FoldKey(e.name))) {
      *error = L"the package holds a name twice: " + e.name;
      return false;
    }
  }
  folders_[L""] = true;
  return true;
}

// Only case is folded, so the name must already use "/": "a\b" does not find "a/b".
bool TpcPackage::HasFile(const std::wstring& name) const {
  return byKey_.count(FoldKey(name)) != 0;
}

bool TpcPackage::HasFolder(const std::wstring& name) const {
  return folders_.count(FoldKey(name)) != 0;
}

bool TpcPackage::FileSize(const std::wstring& name, uint64_t* size) const {
  auto it = byKey_.find(FoldKey(name));
  if (it == byKey_.end())
    return false;
  *size = entries_[it->second].size;
  return true;
}

bool TpcPackage::Read(const std::wstring& name, std::vector<uint8_t>* out, std::wstring* error) const {
  auto it = byKey_.find(FoldKey(name));
  if (it == byKey_.end()) {
    *error = L"no such file in the package: " + name;
    return false;
  }
  const Entry& e = entries_[it->second];
  // Held from the jump to the close, since another thread moving the current entry in between
  // would mix up the data.
  std::lock_guard<std::mutex> g(lock_);
  auto zf = static_cast<unzFile>(zip_);
  unz64_file_pos pos{e.position, e.fileNumber};
  if (unzGoToFilePos64(zf, &pos) != UNZ_OK || unzOpenCurrentFile(zf) != UNZ_OK) {
    *error = L"a package entry cannot be opened: " + e.name;
    return false;
  }
  // Grown as bytes arrive: a directory may claim a size its data does not have.
  std::vector<uint8_t> bytes;
  bool ok = true;
  while (bytes.size() < e.size) {
    size_t done = bytes.size();
    // An entry of 150000 bytes is asked for in steps of 65536, 65536 and 18928.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, e.size - done));
    bytes.resize(done + want);
    int n = unzReadCurrentFile(zf, bytes.data() + done, static_cast<unsigned>(want));
    if (n <= 0) {
      ok = false;
      break;
    }
    // Cuts the buffer back to what arrived, so a short read leaves no zero bytes in the middle and
    // the next one continues at `done`.
    bytes.resize(done + static_cast<size_t>(n));
  }
  if (ok) {
    uint8_t extra;
    if (unzReadCurrentFile(zf, &extra, 1) != 0)
      ok = false;  // more bytes than the directory says, or a broken stream
  }
  // Closed after a failed read as well, so that the handle is free for the next entry. This is
  // also where minizip reports a checksum mismatch.
  int closed = unzCloseCurrentFile(zf);
  if (!ok || closed != UNZ_OK) {
    *error = closed == UNZ_CRCERROR ? L"a package entry fails its checksum: " + e.name
                                    : L"a package entry is damaged: " + e.name;
    return false;
  }
  *out = std::move(bytes);
  return true;
}

std::vector<std::wstring> TpcPackage::Names() const {
  std::vector<std::wstring> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_)
    names.push_back(e.name);
  return names;
}

}  // namespace nvcommon
