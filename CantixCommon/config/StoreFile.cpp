#include <CantixCommon/StoreFile.h>

#include <CantixCommon/IAbstractFS.h>
#include <CantixCommon/SharedInstance.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/file.h>
#include <win/text.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace melodex::store_file {
namespace {

// The store files hold login state and cookies: only their owner reads them.
constexpr mode_t kStoreFileMode = 0600;

// The process's file layer for one read or write.
class Layer {
 public:
  Layer() : fs_(static_cast<IAbstractFS*>(melodex::CreateInstance("MemoryFS"))) {}
  ~Layer() {
    if (fs_)
      fs_->Release();
  }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  IAbstractFS* operator->() const { return fs_; }
  explicit operator bool() const { return fs_ != nullptr; }

 private:
  IAbstractFS* fs_;
};

// The layer's name of a path, in the ANSI code page; empty when the code page cannot hold the path.
std::string LayerName(const std::wstring& path) {
  std::string name = win::WideToMultiByte(path, CP_ACP);
  return !name.empty() && win::MultiByteToWide(name, CP_ACP) == path ? name : std::string();
}

bool SyncPath(const std::string& native, int flags) {
  const int fd = open(native.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool ReadDirect(const std::wstring& path, std::string& bytes) {
  std::ifstream in(win::ToNativePath(path), std::ios::binary);
  if (!in)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ReadThroughLayer(const std::string& name, std::string& bytes) {
  Layer fs;
  void* file = fs ? fs->Open(name.c_str(), "rb", 0) : nullptr;
  if (!file)
    return false;
  const int64_t size = fs->GetSize(file);
  bool read = size >= 0;
  if (read) {
    bytes.assign(static_cast<size_t>(size), '\0');
    read = size == 0 || fs->Read(file, bytes.data(), size) == size;
  }
  fs->Close(file);
  return read;
}

// Writes the temporary file `native` (made, empty and owner-only) through the layer; the caller removes it when
// this fails.
bool WriteThroughLayer(const std::string& native, const std::string& bytes) {
  const std::string tempName = LayerName(win::FromNativePath(native));
  Layer fs;
  void* file = fs && !tempName.empty() ? fs->Open(tempName.c_str(), "wb", 0) : nullptr;
  if (!file)
    return false;
  const int64_t size = static_cast<int64_t>(bytes.size());
  bool written = fs->Write(file, bytes.data(), size) == size;
  fs->Close(file);
  // The layer keeps what the disk refuses in memory and counts it as written: only the disk counts here.
  struct stat st {};
  written = written && stat(native.c_str(), &st) == 0 && st.st_size == size;
  return written && SyncPath(native, O_RDONLY);
}

}  // namespace

bool Read(const std::wstring& path, std::string& bytes) {
  bytes.clear();
  const std::string name = LayerName(path);
  return name.empty() ? ReadDirect(path, bytes) : ReadThroughLayer(name, bytes);
}

bool Write(const std::wstring& path, const std::string& bytes) {
  const std::string native = win::ToNativePath(path);
  if (LayerName(path).empty())
    return win::WriteFileAtomically(native, bytes.data(), bytes.size(), kStoreFileMode);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  std::string temp = folder + "." + native.substr(folder.size()) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // owner-only, as the store is
  if (fd < 0)
    return false;
  close(fd);
  // The layer's own rename keeps an existing target (as the platform's does), so the replacing rename is the
  // system's, which swaps the whole file in one step.
  if (!WriteThroughLayer(temp, bytes) || rename(temp.c_str(), native.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  SyncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace melodex::store_file
