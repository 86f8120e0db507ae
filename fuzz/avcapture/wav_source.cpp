// Any bytes as a WAV file of the take or the loudspeaker test: either refused, or read to its end in whole stereo
// frames, never more than asked and never more than the file holds (mono doubles), with seeks inside and past
// the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <win/text.h>

#include "decode/PcmSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("wav", MFD_CLOEXEC);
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
  if (auto source = OpenWavPcmSource(path)) {
    std::vector<uint8_t> buffer(4099);
    for (int pass = 0; pass < 2; ++pass) {
      size_t total = 0;
      for (;;) {
        const int n = source->Read(buffer.data(), static_cast<int>(buffer.size()));
        if (n < 0 || n == 0)
          break;
        if (n % 4 != 0 || n > static_cast<int>(buffer.size()))
          abort();
        total += static_cast<size_t>(n);
      }
      if (total > 2 * size)
        abort();
      if (!source->Seek(pass == 0 ? 1 : 1u << 30))
        break;
    }
  }
  close(fd);
  return 0;
}
