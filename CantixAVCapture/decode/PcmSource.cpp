#include "decode/PcmSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "decode/PcmChannels.h"
#include "file/FdIo.h"
#include "media/CAudioFileReader.h"

namespace {

constexpr size_t kSniffBytes = 16 * 1024;

bool IsAdtsHeader(const uint8_t* p, size_t n, size_t* frameLength) {
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
    return false;
  *frameLength = (static_cast<size_t>(p[3] & 0x03) << 11) | (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
  return *frameLength >= 7;
}

class CScrambledPcmSource : public IPcmSource {
 public:
  CScrambledPcmSource(int fd, uint64_t size, std::wstring path) : m_fd(fd), m_size(size), m_path(std::move(path)) {}
  ~CScrambledPcmSource() override { close(m_fd); }

  int Read(uint8_t* out, int capacity) override {
    if (m_failed)
      return -1;
    const size_t want = static_cast<size_t>(capacity - capacity % kPcmBytesPerFrame);
    const ssize_t got = PreadFull(m_fd, out, want, m_offset);
    if (got < 0) {
      m_failed = true;
      melodex::WriteLog(melodex::kLogError, L"PCM source: reading [%s] failed: %S", m_path.c_str(), strerror(errno));
      return -1;
    }
    const size_t n = static_cast<size_t>(got) - static_cast<size_t>(got) % kPcmBytesPerFrame;  // a torn last frame is dropped
    m_offset += n;
    melodex::DescrambleAccompanyBuffer(out, n);
    return static_cast<int>(n);
  }
  double Length() const override { return static_cast<double>(m_size / kPcmBytesPerFrame) * kPcmBytesPerFrame / kPcmBytesPerSecond; }

 private:
  int m_fd;
  uint64_t m_size;
  uint64_t m_offset = 0;
  bool m_failed = false;
  std::wstring m_path;
};

class CMediaPcmSource : public IPcmSource {
 public:
  bool Open(const std::wstring& path) { return m_reader.Open(path); }
  int Read(uint8_t* out, int capacity) override { return m_reader.Read(out, capacity); }
  double Length() const override { return m_reader.Duration(); }

 private:
  CAudioFileReader m_reader;
};

}  // namespace

LiveWorkKind SniffLiveWork(const uint8_t* head, size_t n, uint64_t fileSize) {
  if (n >= 8 && memcmp(head + 4, "ftyp", 4) == 0)
    return LiveWorkKind::kMedia;
  if (n >= 3 && memcmp(head, "ID3", 3) == 0)
    return LiveWorkKind::kMedia;
  size_t frame = 0;
  if (IsAdtsHeader(head, n, &frame)) {
    // One header alone is too weak: scrambled samples match it now and then. A stream has the next header where
    // the first frame ends, or ends there.
    size_t next = 0;
    if (frame == fileSize || (frame < n && IsAdtsHeader(head + frame, n - frame, &next)))
      return LiveWorkKind::kMedia;
  }
  return LiveWorkKind::kScrambledPcm;
}

std::unique_ptr<IPcmSource> OpenPcmSource(const std::wstring& path) {
  const int fd = open(win::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    melodex::WriteLog(melodex::kLogError, L"PCM source: cannot open [%s]: %S", path.c_str(),
                      fd < 0 ? strerror(errno) : "not a file");
    if (fd >= 0)
      close(fd);
    return nullptr;
  }
  uint8_t head[kSniffBytes];
  const ssize_t got = PreadFull(fd, head, sizeof(head), 0);
  if (got <= 0) {
    melodex::WriteLog(melodex::kLogError, L"PCM source: [%s] is empty or unreadable", path.c_str());
    close(fd);
    return nullptr;
  }
  if (SniffLiveWork(head, static_cast<size_t>(got), static_cast<uint64_t>(st.st_size)) == LiveWorkKind::kScrambledPcm) {
    if (st.st_size < kPcmBytesPerFrame) {
      melodex::WriteLog(melodex::kLogError, L"PCM source: [%s] holds no sample", path.c_str());
      close(fd);
      return nullptr;
    }
    return std::make_unique<CScrambledPcmSource>(fd, static_cast<uint64_t>(st.st_size), path);
  }
  close(fd);
  auto media = std::make_unique<CMediaPcmSource>();
  if (!media->Open(path))
    return nullptr;
  return media;
}
