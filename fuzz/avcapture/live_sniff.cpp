// Any bytes as a live work's downloaded file: sniffed, then read as PCM to its end (or an error) in whole frames,
// never more than asked.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <win/text.h>

#include "decode/PcmSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LiveWorkKind kind = SniffLiveWork(data, size < 16384 ? size : 16384, size);
  if (kind != SniffLiveWork(data, size < 16384 ? size : 16384, size))
    abort();
  const int fd = memfd_create("work", MFD_CLOEXEC);
  if (fd < 0)
    return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  const std::wstring path = win::Utf8ToWide("/proc/self/fd/" + std::to_string(fd));
  if (auto source = OpenPcmSource(path)) {
    std::vector<uint8_t> buffer(8192);
    size_t total = 0;
    // Bounded: a small file that claims hours of audio must not hold the fuzzer.
    while (total < (64u << 20)) {
      const int n = source->Read(buffer.data(), static_cast<int>(buffer.size()) - 3);
      if (n < 0 || n == 0)
        break;
      if (n % 4 != 0 || n > static_cast<int>(buffer.size()) - 3)
        abort();
      total += static_cast<size_t>(n);
    }
    if (kind == LiveWorkKind::kScrambledPcm && total != size - size % 4)
      abort();
  }
  close(fd);
  return 0;
}
