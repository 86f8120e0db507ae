// A program that does one thing the sanitizer builds must catch, chosen by its argument. Its tests pass only when
// the sanitizer says so: the sanitizer phase of the test run is proved to fail on such a fault.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile int g_sink = 0;
int g_shared = 0;

int UseAfterFree() {
  int* p = new int[4]();
  delete[] p;
  g_sink = p[1];
  return 0;
}

int Leak() {
  void* volatile lost = malloc(4096);
  lost = nullptr;
  return lost ? 1 : 0;
}

int Overflow(int n) {
  int big = n;
  return big + 2147483647;
}

int Race() {
  std::thread other([] {
    for (int i = 0; i < 100000; ++i)
      ++g_shared;
  });
  for (int i = 0; i < 100000; ++i)
    ++g_shared;
  other.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sanitizer_canary use-after-free|leak|overflow|race\n");
    return 2;
  }
  if (!strcmp(argv[1], "use-after-free"))
    return UseAfterFree();
  if (!strcmp(argv[1], "leak"))
    return Leak();
  if (!strcmp(argv[1], "overflow"))
    return Overflow(argc) == 0 ? 1 : 0;
  if (!strcmp(argv[1], "race"))
    return Race();
  return 2;
}
