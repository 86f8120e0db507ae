/*
 * Turns an audio file into a stream of 44100 Hz stereo 16-bit frames behind IPcmSource. The
 * openers first check the file through a descriptor. Raw and WAV data then keep that descriptor
 * and are read by position, while for media files it is closed and CAudioFileReader decodes from
 * the path. The descriptor has one owner at a time: the opener until a CRawPcmSource is built,
 * then that object, whose destructor closes it.
 */
#include "decode/PcmSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <CantixCommon/AccompanyScrambler.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "decode/PcmChannels.h"
#include "file/FdIo.h"
#include "media/CAudioFileReader.h"

namespace {

// An ADTS frame length has 13 bits, at most 8191 bytes, so 16 KiB holds the longest first frame
// and the 7 header bytes behind it.
constexpr size_t kSniffBytes = 16 * 1024;

// The mask 0xF6 covers the low sync bits and the layer bits, which must be 0, and leaves the
// version and checksum bits free: F0, F1, F8 and F9 pass. The length lies across three bytes: with
// p[3] & 3 = 0, p[4] = 0x2E and p[5] = 0x7F it is 46 * 8 + 3 = 371.
bool IsAdtsHeader(const uint8_t* p, size_t n, size_t* frameLength) {
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
    return false;
  *frameLength = (static_cast<size_t>(p[3] & 0x03) << 11) | (static_cast<size_t>(p[4]) << 3) | (p[5] >> 5);
  // The length includes the header, so a value below 7 cannot be a frame.
  return *frameLength >= 7;
}

// Raw PCM in a file region: scrambled (decoded accompaniments) or plain (voice PCM, WAV data), stereo or mono
// (mono frames are given as stereo).
class CRawPcmSource : public IPcmSource {
 public:
  CRawPcmSource(int fd, uint64_t start, uint64_t bytes, bool scrambled, int channels, std::wstring path)
      : m_fd(fd), m_start(start), m_scrambled(scrambled), m_channels(channels), m_path(std::move(path)) {
    // A torn tail is not counted: 10 bytes are 2 stereo frames or 5 mono ones.
    const uint64_t frameBytes = 2u * static_cast<uint64_t>(channels);
    m_frames = bytes / frameBytes;
  }
  ~CRawPcmSource() override { close(m_fd); }

  int Read(uint8_t* out, int capacity) override {
    // A read error is final: Read and Seek both fail from then on.
    if (m_failed)
      return -1;
    const size_t frameBytes = 2u * static_cast<size_t>(m_channels);
    // Capacity is counted in stereo output frames, for mono input too. Below 4 bytes it gives 0,
    // which a caller takes for the end.
    size_t frames = static_cast<size_t>(capacity / kPcmBytesPerFrame);
    frames = static_cast<size_t>(std::min<uint64_t>(frames, m_frames - std::min(m_next, m_frames)));
    if (frames == 0)
      return 0;
    // Mono frames are read into the second half of the buffer and spread out from the front.
    uint8_t* in = m_channels == 2 ? out : out + frames * 2;
    // The position comes from m_next alone, so Seek only has to change that counter.
    const ssize_t got = PreadFull(m_fd, in, frames * frameBytes, m_start + m_next * frameBytes);
    if (got < 0) {
      m_failed = true;
      melodex::WriteLog(melodex::kLogError, L"PCM source: reading [%s] failed: %S", m_path.c_str(), strerror(errno));
      return -1;
    }
    frames = static_cast<size_t>(got) / frameBytes;  // a torn last frame is dropped
    m_next += frames;
    if (m_scrambled)
      melodex::DescrambleAccompanyBuffer(in, frames * frameBytes);
    if (m_channels == 1) {
      // Going forward never overwrites a sample not yet read: with room for 4 frames the input
      // starts at byte 8, and frame 3 reads bytes 14-15 and writes 12-15. That last overlap is why
      // the sample is copied out first.
      for (size_t i = 0; i < frames; ++i) {
        uint8_t sample[2] = {in[2 * i], in[2 * i + 1]};
        memcpy(out + 4 * i, sample, 2);
        memcpy(out + 4 * i + 2, sample, 2);
      }
    }
    return static_cast<int>(frames * kPcmBytesPerFrame);
  }
  double Length() const override { return static_cast<double>(m_frames) * kPcmBytesPerFrame / kPcmBytesPerSecond; }
  bool Seek(uint64_t frame) override {
    if (m_failed)
      return false;
    // Clamping lets a seek past the end succeed; the next Read then gives 0.
    m_next = std::min(frame, m_frames);
    return true;
  }

 private:
  int m_fd;
  uint64_t m_start;
  uint64_t m_frames = 0;
  uint64_t m_next = 0;
  bool m_scrambled;
  int m_channels;
  bool m_failed = false;
  std::wstring m_path;
};

class CMediaPcmSource : public IPcmSource {
 public:
  bool Open(const std::wstring& path) {
    m_path = path;
    return m_reader.Open(path);
  }
  int Read(uint8_t* out, int capacity) override { return m_reader.Read(out, capacity); }
  double Length() const override { return m_reader.Duration(); }
  // Media files start again and are decoded up to the frame: seeks are rare (the live works never seek).
  bool Seek(uint64_t frame) override {
    // Opening again is needed because the reader only goes forward. A frame past the end still
    // counts as success, as SkipPcmFrames stops there and returns true.
    return m_reader.Open(m_path) && SkipPcmFrames(m_reader, frame);
  }

 private:
  std::wstring m_path;
  CAudioFileReader m_reader;
};

// Opens a regular file for reading; -1 (logged) otherwise.
int OpenRegular(const std::wstring& path, struct stat* st) {
  const int fd = open(win::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    melodex::WriteLog(melodex::kLogError, L"PCM source: cannot open [%s]: %S", path.c_str(),
                      fd < 0 ? strerror(errno) : "not a file");
    if (fd >= 0)
      close(fd);
    return -1;
  }
  // The caller now owns the descriptor and must close it or hand it on.
  return fd;
}

// Little-endian: 44 AC 00 00 gives 44100. The top byte is widened to unsigned first, as shifting a
// value of 128 or more by 24 would overflow int.
uint32_t Get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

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
  struct stat st {};
  const int fd = OpenRegular(path, &st);
  if (fd < 0)
    return nullptr;
  uint8_t head[kSniffBytes];
  const ssize_t got = PreadFull(fd, head, sizeof(head), 0);
  if (got <= 0) {
    melodex::WriteLog(melodex::kLogError, L"PCM source: [%s] is empty or unreadable", path.c_str());
    close(fd);
    return nullptr;
  }
  if (SniffLiveWork(head, static_cast<size_t>(got), static_cast<uint64_t>(st.st_size)) == LiveWorkKind::kScrambledPcm) {
    // Less than one stereo frame would make a source that ends at once, so it is refused here.
    if (st.st_size < kPcmBytesPerFrame) {
      melodex::WriteLog(melodex::kLogError, L"PCM source: [%s] holds no sample", path.c_str());
      close(fd);
      return nullptr;
    }
    return std::make_unique<CRawPcmSource>(fd, 0, static_cast<uint64_t>(st.st_size), true, 2, path);
  }
  close(fd);
  auto media = std::make_unique<CMediaPcmSource>();
  if (!media->Open(path))
    return nullptr;
  return media;
}

std::unique_ptr<IPcmSource> OpenPlainPcmSource(const std::wstring& path) {
  struct stat st {};
  const int fd = OpenRegular(path, &st);
  if (fd < 0)
    return nullptr;
  // No size check: an empty file gives 0 frames, and Read answers 0 from the start.
  return std::make_unique<CRawPcmSource>(fd, 0, static_cast<uint64_t>(st.st_size), false, 2, path);
}

std::unique_ptr<IPcmSource> OpenWavPcmSource(const std::wstring& path) {
  struct stat st {};
  const int fd = OpenRegular(path, &st);
  if (fd < 0)
    return nullptr;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The failing returns below go through here, so the descriptor is closed on each of them.
  auto refuse = [&](const char* why) -> std::unique_ptr<IPcmSource> {
    melodex::WriteLog(melodex::kLogError, L"PCM source: [%s] is not a WAV of 16-bit PCM at 44100 Hz: %S", path.c_str(),
                      why);
    close(fd);
    return nullptr;
  };
  uint8_t head[12];
  if (PreadFull(fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) || memcmp(head, "RIFF", 4) != 0 ||
      memcmp(head + 8, "WAVE", 4) != 0)
    return refuse("no RIFF/WAVE header");
  // Chunks in order: "fmt " before "data"; others are skipped. A data size past the file (a writer that never
  // finished its header) is cut to what the file holds.
  uint64_t at = 12;
  // 0 means that no "fmt " chunk has been accepted yet.
  int channels = 0;
  for (int chunks = 0; chunks < 64 && at + 8 <= size; ++chunks) {
    uint8_t chunk[8];
    if (PreadFull(fd, chunk, 8, at) != 8)
      break;
    const uint32_t length = Get32(chunk + 4);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (length < 16 || PreadFull(fd, fmt, 16, at + 8) != 16)
        return refuse("short fmt chunk");
      const uint16_t tag = Get16(fmt);
      channels = Get16(fmt + 2);
      // Tag 1 is plain PCM and 0xFFFE the extensible form; offset 4 holds the sample rate and
      // offset 14 the bits per sample.
      if ((tag != 1 && tag != 0xFFFE) || Get32(fmt + 4) != 44100 || Get16(fmt + 14) != 16 ||
          (channels != 1 && channels != 2))
        return refuse("format");
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (channels == 0)
        return refuse("data before fmt");
      // The loop condition keeps at + 8 within the file, so the subtraction cannot go below 0.
      // With data from byte 44 of a 1000-byte file and a length of 0xFFFFFFFF, 956 bytes or 239
      // stereo frames remain.
      const uint64_t bytes = std::min<uint64_t>(length, size - (at + 8));
      return std::make_unique<CRawPcmSource>(fd, at + 8, bytes, false, channels, path);
    }
    // RIFF pads chunks to an even size: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + length + (length & 1);
  }
  return refuse("no data chunk");
}
