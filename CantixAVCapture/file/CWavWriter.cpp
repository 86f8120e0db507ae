/*
 * Keeps one file descriptor and a running byte count: Open starts both, Write appends at the file
 * position and raises the count, Truncate lowers it, and Close turns it into the final header. A
 * negative m_fd means no file is open, and every call but Open then returns false. A failed write
 * or cut sets m_failed, after which Write and Truncate refuse and Close leaves the provisional
 * header in place.
 */
#include "file/CWavWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "file/FdIo.h"

namespace {

// The RIFF size field holds the data size plus 36, so the data must stay 36 below the 32-bit
// limit: at most 0xFFFFFFDB bytes.
constexpr uint32_t kMaxData = 0xFFFFFFFFu - (CWavWriter::kHeaderBytes - 8);

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void CWavWriter::MakeHeader(uint8_t* out, int sampleRate, int channels, int bitsPerSample, uint32_t dataBytes) {
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
  const uint32_t blockAlign = static_cast<uint32_t>(channels * bitsPerSample / 8);
  memcpy(out, "RIFF", 4);
  Put32(out + 4, dataBytes + static_cast<uint32_t>(kHeaderBytes - 8));
  memcpy(out + 8, "WAVEfmt ", 8);
  Put32(out + 16, 16);
  Put16(out + 20, 1);  // PCM
  Put16(out + 22, static_cast<uint32_t>(channels));
  Put32(out + 24, static_cast<uint32_t>(sampleRate));
  Put32(out + 28, static_cast<uint32_t>(sampleRate) * blockAlign);
  Put16(out + 32, blockAlign);
  Put16(out + 34, static_cast<uint32_t>(bitsPerSample));
  memcpy(out + 36, "data", 4);
  Put32(out + 40, dataBytes);
}

CWavWriter::~CWavWriter() {
  Close();
}

bool CWavWriter::Open(const std::string& nativePath, int sampleRate, int channels, int bitsPerSample) {
  Close();
  if (sampleRate <= 0 || channels <= 0 || bitsPerSample <= 0 || bitsPerSample % 8 != 0)
    return false;
  m_fd = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_fd < 0)
    return false;
  m_sampleRate = sampleRate;
  m_channels = channels;
  m_bits = bitsPerSample;
  m_dataBytes = 0;
  m_failed = false;
  uint8_t header[kHeaderBytes];
  MakeHeader(header, sampleRate, channels, bitsPerSample, 0);
  if (!WriteAll(m_fd, header, sizeof(header))) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

bool CWavWriter::Write(const void* data, size_t bytes) {
  if (m_fd < 0 || m_failed)
    return false;
  // Compared by subtraction because a sum could wrap; m_dataBytes never exceeds kMaxData. A
  // refusal here does not set m_failed, so a smaller write may still follow.
  if (bytes > kMaxData - m_dataBytes)
    return false;
  if (!WriteAll(m_fd, data, bytes)) {
    // Some bytes may have reached the file uncounted, so nothing more may be appended.
    m_failed = true;
    return false;
  }
  m_dataBytes += static_cast<uint32_t>(bytes);
  return true;
}

bool CWavWriter::Truncate(uint32_t dataBytes) {
  if (m_fd < 0 || m_failed || dataBytes > m_dataBytes)
    return false;
  const off_t end = static_cast<off_t>(kHeaderBytes + dataBytes);
  // ftruncate leaves the file position alone; without the seek the next write would leave a gap of
  // zeros.
  if (ftruncate(m_fd, end) != 0 || lseek(m_fd, end, SEEK_SET) != end) {
    m_failed = true;
    return false;
  }
  m_dataBytes = dataBytes;
  return true;
}

bool CWavWriter::Close() {
  if (m_fd < 0)
    return false;
  uint8_t header[kHeaderBytes];
  MakeHeader(header, m_sampleRate, m_channels, m_bits, m_dataBytes);
  bool ok = !m_failed && PwriteAll(m_fd, header, sizeof(header), 0);
  // close stands first so that it runs even when the header failed.
  ok = close(m_fd) == 0 && ok;
  m_fd = -1;
  return ok;
}
