#pragma once
// One mounted storage of the file system. A storage gets the inner path already checked by the path rules
// (FileSystem): its components, or for a disk-wide storage the raw rest of the path. Members set the last error
// when they fail. Any thread: every storage guards its own state.
#include <Common/FS.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nvcommon {

struct InnerPath {
  std::vector<std::wstring> parts;  // checked components ("a", "b", "c.png")
  std::wstring raw;                 // the text after the prefix, as given
};

class Storage {
 public:
  virtual ~Storage() = default;
  virtual DWORD Type() const = 0;
  // True for a storage that takes the raw rest of the path as a disk path of its own (no checks).
  virtual bool IsDiskWide() const { return false; }

  virtual HRESULT Open(const InnerPath& path, DWORD mode, INVFile** file) = 0;
  virtual bool IsFile(const InnerPath& path) = 0;
  virtual bool IsFolder(const InnerPath& path) = 0;
  virtual bool MakeFolder(const InnerPath& path) = 0;
  virtual bool RemoveFolder(const InnerPath& path) = 0;
  virtual bool RemoveFile(const InnerPath& path) = 0;
  // The native path of a file that lives on disk, else empty.
  virtual std::string DiskPath(const InnerPath& path) = 0;
  // The bytes of a file that does not live on disk (package, memory); *size gets its size.
  virtual bool ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) = 0;
  virtual bool Size(const InnerPath& path, uint64_t* size) = 0;
  // Memory files change; package files never do.
  virtual bool IsChanging() const { return false; }
  // The names of the files and folders directly in a folder, in the case they were given. False when the
  // folder is not there.
  virtual bool List(const InnerPath& folder, std::vector<std::wstring>* files, std::vector<std::wstring>* folders) = 0;
  // Called once when the storage is unmounted: a storage that keeps its writes until then stores them. False
  // with the last error when that fails.
  virtual bool Flush() { return true; }
};

// A Win32 error as the HRESULT the file functions return, with the last error set.
HRESULT FailWith(DWORD error);

}  // namespace nvcommon
