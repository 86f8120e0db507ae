#pragma once
// A UI package ("*.tpc"): a zip archive read with minizip, its directory checked once when it is opened.
//
// Opening refuses a package that is not a zip, and one whose directory breaks a bound or a naming rule: more
// than kMaxEntries entries, an entry larger than kMaxEntrySize or all entries together larger than
// kMaxTotalSize, a name longer than kMaxNameBytes or not UTF-8, a name that is absolute, holds a ".." or ":" or a
// control character, two names that differ only in case, an encrypted entry or a method other than stored and
// deflate. Names are kept as "a/b/c" ("\" read as "/") and found without case.
//
// Reading an entry checks it again: no more bytes than its directory size, and its CRC. One package may be read
// from any thread (reads of the archive are serialised inside).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "package/ZipSource.h"

namespace nvcommon {

class TpcPackage {
 public:
  static constexpr size_t kMaxEntries = 65536;
  static constexpr uint64_t kMaxEntrySize = 64ull << 20;
  static constexpr uint64_t kMaxTotalSize = 1ull << 30;
  static constexpr size_t kMaxNameBytes = 1024;

  ~TpcPackage();
  TpcPackage(const TpcPackage&) = delete;
  TpcPackage& operator=(const TpcPackage&) = delete;

  // Null with *error saying why; *notFound is set when the file is missing (not when it is broken).
  static std::shared_ptr<TpcPackage> OpenFile(const std::string& nativePath, std::wstring* error, bool* notFound);
  static std::shared_ptr<TpcPackage> OpenBytes(std::vector<uint8_t> bytes, std::wstring* error);

  // `name` as "a/b/c", compared without case.
  bool HasFile(const std::wstring& name) const;
  // True when some file lies under the folder "a/b" (the empty name is the top).
  bool HasFolder(const std::wstring& name) const;
  // The size the directory gives; false when there is no such file.
  bool FileSize(const std::wstring& name, uint64_t* size) const;
  // The whole file; false with *error when it is missing or fails its checks.
  bool Read(const std::wstring& name, std::vector<uint8_t>* out, std::wstring* error) const;
  // The file names as stored, in directory order.
  std::vector<std::wstring> Names() const;

 private:
  struct Entry {
    std::wstring name;
    uint64_t size = 0;
    uint64_t position = 0;  // unz64_file_pos, kept as two fields
    uint64_t fileNumber = 0;
  };

  TpcPackage() = default;
  static std::shared_ptr<TpcPackage> Open(std::unique_ptr<ZipSource> source, std::wstring* error);
  bool Index(std::wstring* error);

  std::unique_ptr<ZipSource> source_;
  void* zip_ = nullptr;  // unzFile
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::unordered_map<std::wstring, size_t> byKey_;
  std::unordered_map<std::wstring, bool> folders_;  // folded folder names
};

}  // namespace nvcommon
