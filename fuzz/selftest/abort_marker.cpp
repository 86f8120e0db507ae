// Only for the test of the corpus runner itself: aborts on an input that starts with the crash marker and never
// returns from one that starts with the hang marker; anything else passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
bool StartsWith(const uint8_t* data, size_t size, const char* marker) {
  const size_t n = std::strlen(marker);
  return size >= n && std::memcmp(data, marker, n) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (StartsWith(data, size, "VOCORA-FUZZ-CRASH"))
    std::abort();
  if (StartsWith(data, size, "VOCORA-FUZZ-HANG")) {
    volatile unsigned spin = 0;
    for (;;)
      spin = spin + 1;
  }
  return 0;
}
