// A framework module whose only work is to hand the host table it was given to the benchmark.
#include <orbModule/orbModule.h>

namespace {
RuntimeHost* g_host = nullptr;
}

extern "C" {
__attribute__((visibility("default"))) int orbRegisterHostFuncs(RuntimeHost* host) {
  g_host = host;
  return 1;
}
__attribute__((visibility("default"))) int orbRegisterModuleFuncs(void*) { return 1; }
__attribute__((visibility("default"))) int orbLoad() { return 1; }
__attribute__((visibility("default"))) int orbUnload() { return 1; }
__attribute__((visibility("default"))) RuntimeHost* BenchModuleHost() { return g_host; }
}
