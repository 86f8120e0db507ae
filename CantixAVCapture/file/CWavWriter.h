#pragma once
// Writes a PCM WAV file: a 44-byte RIFF header with zero sizes first, then the samples as they come, and on
// Close the header again with the final sizes, so a reader of a finished file finds its true length. The sizes
// are 32-bit fields: Write refuses (false, nothing written) what would take the data past them. One thread at a
// time; not copied. The destructor closes a file left open.
#include <cstddef>
#include <cstdint>
#include <string>

class CWavWriter {
 public:
  static constexpr size_t kHeaderBytes = 44;

  CWavWriter() = default;
  ~CWavWriter();
  CWavWriter(const CWavWriter&) = delete;
  CWavWriter& operator=(const CWavWriter&) = delete;

  // Creates or truncates the file and writes the provisional header.
  bool Open(const std::string& nativePath, int sampleRate, int channels, int bitsPerSample);
  bool Write(const void* data, size_t bytes);
  // Cuts the data to `dataBytes` (no more than written); later writes go on from there.
  bool Truncate(uint32_t dataBytes);
  // Rewrites the header with the final sizes and closes; false when any write, the header or the close failed.
  bool Close();
  uint32_t DataBytes() const { return m_dataBytes; }

  // The 44 header bytes for a data size.
  static void MakeHeader(uint8_t* out, int sampleRate, int channels, int bitsPerSample, uint32_t dataBytes);

 private:
  int m_fd = -1;
  int m_sampleRate = 0;
  int m_channels = 0;
  int m_bits = 0;
  uint32_t m_dataBytes = 0;
  bool m_failed = false;
};
