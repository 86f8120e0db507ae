/*
 * Lets minizip read an archive from an open file or from memory through one interface. OpenFile
 * and FromBytes create the source, and FileFuncs gives minizip a table of callbacks with the
 * source as `opaque`. Open64 then makes a Stream holding the read position, which Read and Seek64
 * move and Close deletes. The sources keep no position of their own, so several streams or threads
 * can use one source.
 */
#include "package/ZipSource.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace nvcommon {
namespace {

// Owns the descriptor and closes it in the destructor. The size is the one found at opening.
class FileSource : public ZipSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override {
    size_t done = 0;
    while (done < count) {
      // pread takes its offset as an argument and leaves the descriptor's own position alone, so
      // parallel reads do not disturb each other. The loop goes on after short or interrupted
      // reads.
      ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  uint64_t size_;
};

class BytesSource : public ZipSource {
 public:
  explicit BytesSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override {
    // Without this check the subtraction below would wrap for an offset past the end. With 10
    // bytes, offset 8 and count 5, 2 bytes are copied.
    if (offset >= bytes_.size())
      return 0;
    size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// One open stream of minizip over a source: the source and a position.
struct Stream {
  // Not owned: the source must outlive the stream.
  const ZipSource* source;
  uint64_t position = 0;
  bool error = false;
};

voidpf ZCALLBACK Open64(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
    return nullptr;  // read-only
  return new Stream{static_cast<const ZipSource*>(opaque)};
}

uLong ZCALLBACK Read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<Stream*>(stream);
  size_t n = s->source->ReadAt(s->position, buf, size);
  s->position += n;
  return static_cast<uLong>(n);
}

// Writes nothing and marks the stream, so that Error reports the failure from then on.
uLong ZCALLBACK Write(voidpf, voidpf stream, const void*, uLong) {
  static_cast<Stream*>(stream)->error = true;
  return 0;
}

ZPOS64_T ZCALLBACK Tell64(voidpf, voidpf stream) {
  return static_cast<Stream*>(stream)->position;
}

long ZCALLBACK Seek64(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Stream*>(stream);
  uint64_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->source->Size();
      break;
    default:
      return -1;
  }
  // Refuses a sum that would wrap round. A position past the end is accepted, and the next read
  // there returns 0 bytes.
  if (offset > UINT64_MAX - base)
    return -1;
  s->position = base + offset;
  return 0;
}

// Frees the stream only; the source belongs to whoever called OpenFile or FromBytes.
int ZCALLBACK Close(voidpf, voidpf stream) {
  delete static_cast<Stream*>(stream);
  return 0;
}

int ZCALLBACK Error(voidpf, voidpf stream) {
  return static_cast<Stream*>(stream)->error ? 1 : 0;
}

}  // namespace

std::unique_ptr<ZipSource> ZipSource::OpenFile(const std::string& nativePath) {
  int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat st;
  int err = 0;
  // Opening a directory read-only succeeds on POSIX systems, so the file type has to be checked
  // separately.
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (err != 0) {
    close(fd);
    // Set after close, which may change errno; callers use it to tell a missing file from an
    // unreadable one.
    errno = err;
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<ZipSource> ZipSource::FromBytes(std::vector<uint8_t> bytes) {
  return std::make_unique<BytesSource>(std::move(bytes));
}

zlib_filefunc64_def ZipSource::FileFuncs() const {
  zlib_filefunc64_def f{};
  f.zopen64_file = Open64;
  f.zread_file = Read;
  f.zwrite_file = Write;
  f.ztell64_file = Tell64;
  f.zseek64_file = Seek64;
  f.zclose_file = Close;
  f.zerror_file = Error;
  // The table's pointer is not const, but Open64 casts it back to a const source, so nothing is
  // modified through it. The source must stay alive while the archive is open.
  f.opaque = const_cast<ZipSource*>(this);
  return f;
}

}  // namespace nvcommon
