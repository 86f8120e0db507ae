// Input: an 8-byte little-endian received mark, then the file's first bytes. The host serves the file up to the
// mark (zeros past the given bytes, at most 1 MiB of them), as the download-and-read host serves what arrived.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "src/CNetStreamOut.h"

namespace {

class BytesHost : public ZLNetwork::IZLNetworkDLAndRead {
 public:
  BytesHost(const uint8_t* data, size_t size, uint64_t received) : m_data(data), m_size(size), m_received(received) {}
  int StopZLDLDownload(int) override { return 0; }
  int GetTaskIP(int, int*, uint16_t*) override { return 0; }
  int Download(ZLNetwork::CZLNetworkDLCallback*, CStringW, CStringW, int, CStringW, CStringW) override { return 0; }
  int Read(int, int offset, void* buffer, int length, int* bytesRead) override {
    const uint64_t at = static_cast<uint32_t>(offset);
    uint64_t n = 0;
    if (length > 0 && at < m_received)
      n = std::min<uint64_t>(static_cast<uint64_t>(length), m_received - at);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i)
      out[i] = at + i < m_size ? m_data[at + i] : 0;
    *bytesRead = static_cast<int>(n);
    return 0;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  uint64_t m_received;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8)
    return 0;
  uint64_t mark = 0;
  memcpy(&mark, data, 8);
  const uint8_t* file = data + 8;
  const size_t fileSize = size - 8;
  BytesHost host(file, fileSize, std::min<uint64_t>(mark, fileSize + (1u << 20)));
  const int result = CNetStreamOut::IsLastBoxMoov(&host, 1);
  if (result < -1 || result > 1)
    __builtin_trap();
  return 0;
}
